// The process-wide record of the development engine, and the hooks that read
// it. Portable: the host build's core has it too.
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "tools/flutter_windows/dev_state.h"

namespace tw::dev_engine {

// A lock the owning thread may take again: a nested call only raises the depth, and other threads
// wait on released_ until the depth falls to 0.
void OwnedLock::Lock() {
  std::unique_lock<std::mutex> guard(mutex_);
  const std::thread::id me = std::this_thread::get_id();
  if (depth_ > 0 && owner_ == me) {
    ++depth_;
    return;
  }
  released_.wait(guard, [this] { return depth_ == 0; });
  owner_ = me;
  depth_ = 1;
}

// Returns false, changing nothing, when the caller does not hold the lock. The last release clears
// the owner and wakes every waiter.
bool OwnedLock::Unlock() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
  if (--depth_ == 0) {
    owner_ = std::thread::id();
    released_.notify_all();
  }
  return true;
}

// The caller's nesting depth, or 0 for any other thread.
int OwnedLock::DepthHeldByCaller() {
  std::lock_guard<std::mutex> guard(mutex_);
  return depth_ > 0 && owner_ == std::this_thread::get_id() ? depth_ : 0;
}

World& World::Get() {
  // Never destroyed: hosts may call in while the process is shutting down.
  static World* world = new World();
  return *world;
}

// Only addresses registered in engine_addresses come back as pointers, and the handle is not
// dereferenced to check it.
FlutterDesktopEngine* World::FindEngine(const void* handle) {
  if (handle == nullptr || engine_addresses.count(handle) == 0) return nullptr;
  return static_cast<FlutterDesktopEngine*>(const_cast<void*>(handle));
}

FlutterDesktopMessenger* World::FindMessenger(const void* handle) {
  if (handle == nullptr || messenger_addresses.count(handle) == 0) return nullptr;
  return static_cast<FlutterDesktopMessenger*>(const_cast<void*>(handle));
}

std::string EnvironmentValue(const char* name) {
#ifdef _WIN32
  // The process environment itself: a test may change it after start-up.
  char value[256];
  const DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
  // An unset or empty variable gives an empty string, and so does a value of 256 characters or
  // more, since for a value too long the call returns the size it needs.
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
#else
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
#endif
}

bool World::KeepHistory() {
  // Read once and kept for the life of the process; only the exact value "off" stops the in-memory
  // transcript.
  static const bool keep = EnvironmentValue("DEV_ENGINE_HISTORY") != "off";
  return keep;
}

namespace {

// The transcript file named by DEV_ENGINE_TRANSCRIPT, opened for appending,
// or null.
FILE* OpenTranscriptFile() {
#ifdef _WIN32
  wchar_t path[MAX_PATH] = {};
  const DWORD n = ::GetEnvironmentVariableW(L"DEV_ENGINE_TRANSCRIPT", path, MAX_PATH);
  // Binary append mode keeps the '\n' endings as written and keeps earlier runs' lines. An unset
  // or too long path gives null.
  return n > 0 && n < MAX_PATH ? _wfopen(path, L"ab") : nullptr;
#else
  const std::string path = EnvironmentValue("DEV_ENGINE_TRANSCRIPT");
  return path.empty() ? nullptr : std::fopen(path.c_str(), "ab");
#endif
}

}  // namespace

void World::Note(const std::string& line) {
  if (KeepHistory()) {
    // With history off, only the in-memory copy is dropped; the file still gets every line.
    transcript += line;
    transcript += '\n';
  }
  // A test reads the transcript after the process has ended, also when it
  // ended badly: every line goes to the file at once.
  static FILE* file = OpenTranscriptFile();
  if (file != nullptr) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fputc('\n', file);
    std::fflush(file);
  }
}

void World::Misuse(DevEngineMisuseKind kind, const std::string& what) {
  const std::string line = "dev engine: misuse: " + what;
  std::cerr << line << std::endl;
  Note(line);
  // Each misuse counts twice, once under its kind and once under kDevEngineMisuseAny.
  ++misuse_counts[static_cast<size_t>(kind)];
  ++misuse_counts[kDevEngineMisuseAny];
}

}  // namespace tw::dev_engine

using tw::dev_engine::World;

extern "C" {

DEV_ENGINE_API size_t DevEngineMisuseCount(int32_t kind) {
  World& world = World::Get();
  std::lock_guard<std::mutex> guard(world.mutex);
  // A kind outside the counts gives 0.
  if (kind < 0 || static_cast<size_t>(kind) >= world.misuse_counts.size()) return 0;
  return world.misuse_counts[static_cast<size_t>(kind)];
}

DEV_ENGINE_API size_t DevEngineTranscript(char* buffer, size_t capacity) {
  World& world = World::Get();
  std::lock_guard<std::mutex> guard(world.mutex);
  const std::string& text = world.transcript;
  if (buffer != nullptr && capacity > 0) {
    // Copies at most capacity - 1 bytes and ends them with a NUL, then returns the full size. A
    // 10-byte transcript with capacity 4 yields 3 bytes and returns 10, and a null buffer just
    // asks for the size.
    const size_t n = std::min(capacity - 1, text.size());
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return text.size();
}

DEV_ENGINE_API void DevEngineReset(void) {
  World& world = World::Get();
  std::lock_guard<std::mutex> guard(world.mutex);
  // The transcript file is left as it is.
  world.transcript.clear();
  world.misuse_counts.fill(0);
  world.lock_returns_null = false;
  world.add_ref_returns_null = false;
}

DEV_ENGINE_API void DevEngineSetFault(int32_t fault, bool on) {
  World& world = World::Get();
  std::lock_guard<std::mutex> guard(world.mutex);
  if (fault == kDevEngineFaultLockReturnsNull) {
    world.lock_returns_null = on;
  } else if (fault == kDevEngineFaultAddRefReturnsNull) {
    world.add_ref_returns_null = on;
  } else {
    // An unknown fault is counted as bad arguments, and Note is reached here with the World mutex
    // held.
    world.Misuse(kDevEngineMisuseBadArguments,
                 "DevEngineSetFault with unknown fault " + std::to_string(fault));
  }
}

}  // extern "C"
