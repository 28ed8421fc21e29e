// The development engine's script player: after the first frame it plays
// the scripted UI's steps (ui_script.h) one posted message at a time, so that
// the host's message loop runs between them, and records each step and each
// reply in the transcript.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "tools/flutter_windows/view_state.h"
#include "tools/flutter_windows/wire_format.h"
#include "util/file_io.h"
#include "util/hex.h"
#include "util/utf.h"

namespace tw::dev_engine {
namespace {

// Maps a reply state to the word written in "script reply" lines. Any value other than the four
// named states, including an unset one, prints as "none".
std::string StateName(int32_t state) {
  switch (state) {
    case kDevEngineReplyPending:
      return "pending";
    case kDevEngineReplyAnswered:
      return "answered";
    case kDevEngineReplyUnhandled:
      return "unhandled";
    case kDevEngineReplyAbandoned:
      return "abandoned";
    default:
      return "none";
  }
}

// Sends one call or raw step to the engine and records both sides. The running number from
// messages_sent makes each "script send N" line pair with the "script reply N" line written after
// the reply is read.
void RunMessageStep(FlutterDesktopViewController* controller, const ScriptStep& step) {
  const int number = ++controller->messages_sent;
  NoteLine("script send " + std::to_string(number) + " " + step.channel + " " + step.label +
           " bytes=" + tw::ToLowerHex(step.message.data(), step.message.size()));
  const uint64_t id = DevEngineDeliverMessage(controller->engine, step.channel.c_str(),
                                              step.message.data(), step.message.size());
  DevEngineReplyInfo info{};
  // The reply is first read into 64 KiB. When info.size reports more than that, the buffer grows
  // to exactly info.size and the reply is fetched a second time.
  std::vector<uint8_t> reply(1 << 16);
  DevEngineGetReply(id, &info, reply.data(), reply.size());
  if (info.size > reply.size()) {
    reply.resize(info.size);
    DevEngineGetReply(id, &info, reply.data(), reply.size());
  }
  // Trims the buffer to the reply's real size, so a 3-byte reply leaves 3 bytes, not 65536, for
  // the hex and the description.
  reply.resize(std::min(reply.size(), info.size));
  const std::string decoded = DescribeReply(reply.data(), reply.size());
  NoteLine("script reply " + std::to_string(number) + " " + step.channel + " " + step.label +
           " state=" + StateName(info.state) +
           " bytes=" + tw::ToLowerHex(reply.data(), reply.size()) + " decoded=" + decoded);
  AddLog(controller, step.channel + " " + step.label + " -> " + decoded);
  // A message whose reply is still pending is kept, and every message is kept while history is on.
  if (!World::KeepHistory() && info.state != kDevEngineReplyPending) DevEngineForgetMessage(id);
}

// Counts occurrences of needle in the transcript under the world mutex. The search resumes one
// character after each hit, so overlapping occurrences each count.
size_t CountInTranscript(const std::string& needle) {
  World& world = World::Get();
  std::lock_guard<std::mutex> guard(world.mutex);
  size_t count = 0;
  for (size_t at = world.transcript.find(needle); at != std::string::npos;
       at = world.transcript.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

void RunStep(FlutterDesktopViewController* controller, const ScriptStep& step) {
  using Kind = ScriptStep::Kind;
  HWND top = TopLevel(controller);
  switch (step.kind) {
    case Kind::kCall:
    case Kind::kRaw:
      RunMessageStep(controller, step);
      break;
    case Kind::kFontChange: {
      // SendMessageW runs the top-level window's handler before it returns, so the difference
      // between the two counts is the number of font reloads noted while WM_FONTCHANGE was
      // handled.
      const size_t before = CountInTranscript("reload-system-fonts");
      ::SendMessageW(top, WM_FONTCHANGE, 0, 0);
      const size_t reloads = CountInTranscript("reload-system-fonts") - before;
      NoteLine("script font-change fonts-reloaded=" + std::to_string(reloads));
      AddLog(controller, "WM_FONTCHANGE");
      break;
    }
    case Kind::kResize: {
      RECT before{};
      ::GetClientRect(controller->view.hwnd, &before);
      ::SetWindowPos(top, nullptr, 0, 0, step.numbers[0], step.numbers[1],
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      RECT view{}, client{};
      ::GetClientRect(controller->view.hwnd, &view);
      ::GetClientRect(top, &client);
      // A client rect always starts at 0,0, so only right and bottom are compared. Example: with
      // the view at 800x600 before, and both clients at 1000x700 after, the result is "follows". A
      // view still at 800x600 gives "unchanged", and any other size gives "other".
      const bool follows = view.right == client.right && view.bottom == client.bottom;
      const bool unchanged = view.right == before.right && view.bottom == before.bottom;
      NoteLine(std::string("script resize view=") +
               (follows && !unchanged ? "follows"
                : unchanged           ? "unchanged"
                                      : "other") +
               " client=" + RectText(client) + " view=" + RectText(view));
      break;
    }
    case Kind::kDpiChanged: {
      // numbers[1..4] are the suggested left, top, right and bottom, passed by address in lparam.
      // numbers[0] fills both words of wparam as the x and y DPI.
      RECT suggested{step.numbers[1], step.numbers[2], step.numbers[3], step.numbers[4]};
      ::SendMessageW(top, WM_DPICHANGED, MAKEWPARAM(step.numbers[0], step.numbers[0]),
                     reinterpret_cast<LPARAM>(&suggested));
      RECT window{};
      ::GetWindowRect(top, &window);
      NoteLine("script dpi-changed window=" + RectText(window));
      break;
    }
    // Only stores the event name and timeout; FlutterDesktopViewControllerDestroy later opens that
    // event and waits on it.
    case Kind::kDestroyWaitsForEvent:
      controller->destroy_event = step.name;
      controller->destroy_wait_ms = step.numbers[0];
      NoteLine("script destroy-waits-for-event " + step.name);
      break;
    // Only records the step; the wait itself is the timer that NextStep sets.
    case Kind::kPause:
      NoteLine("script pause " + std::to_string(step.numbers[0]));
      break;
    case Kind::kStats: {
      // The launcher and this library share the process: these are the
      // launcher's figures, plus this library's own bookkeeping, which
      // DEV_ENGINE_HISTORY=off keeps from growing. Handles are counted by
      // probing handle values, since not every platform layer implements
      // GetProcessHandleCount; memory is the commit charge and working set.
      size_t handles = 0;
      // Handle values are multiples of 4, so the loop tries the 16383 values from 4 to 0xFFFC;
      // handles at 0x10000 or above are not counted.
      for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++handles;
      }
      PROCESS_MEMORY_COUNTERS memory{};
      memory.cb = sizeof(memory);
      ::GetProcessMemoryInfo(::GetCurrentProcess(), &memory, sizeof(memory));
      NoteLine("script stats messages=" + std::to_string(controller->messages_sent) + " handles=" +
               std::to_string(handles) + " commit=" + std::to_string(memory.PagefileUsage) +
               " working-set=" + std::to_string(memory.WorkingSetSize));
      break;
    }
    // Only records the step; NextStep skips the rest of the script and leaves the window open.
    case Kind::kHold:
      NoteLine("script hold");
      break;
  }
}

}  // namespace

// Finds the script for a controller and fills controller->steps. It is called from the first
// frame, before the first step message is posted.
void LoadScript(FlutterDesktopViewController* controller) {
  std::wstring path;
  {
    World& world = World::Get();
    std::lock_guard<std::mutex> guard(world.mutex);
    const std::string flag = "--dev-ui-script=";
    // Every argument is checked, so when --dev-ui-script= appears more than once the last one
    // wins. The engine's arguments are read under the world mutex.
    for (const std::string& argument : controller->engine->entry_point_arguments) {
      if (argument.compare(0, flag.size(), flag) == 0)
        path = tw::Utf8ToUtf16Lossy(argument.substr(flag.size()));
    }
    // Without the flag, the script is dev_ui_script.txt in the engine's assets folder.
    if (path.empty()) path = controller->engine->assets_path + L"\\dev_ui_script.txt";
  }
  std::string text;
  // A relative path is taken from the executable's folder. When the file is missing or unreadable,
  // LoadScript sets neither script_loaded nor close_at_end, so the script plays nothing and the
  // window stays open.
  if (!tw::ReadWholeFile(ResolvePath(path), &text)) {
    NoteLine("script none (" + tw::WideToUtf8Lossy(path) + "): the UI stays open");
    AddLog(controller, "No UI script; close the window to quit.");
    return;
  }
  std::string error;
  if (!ParseScript(text, &controller->steps, &error)) {
    std::cerr << "dev engine: UI script " << tw::WideToUtf8Lossy(path) << ": " << error
              << std::endl;
    NoteLine("script error " + error);
    // ParseScript may already have appended the lines before the bad one. Clearing them makes a
    // bad script play nothing, yet close_at_end below still closes the window at its end.
    controller->steps.clear();
  }
  controller->script_loaded = true;
  controller->close_at_end = true;
  NoteLine("script loaded " + std::to_string(controller->steps.size()) + " steps");
}

// Plays one step per call and schedules the next one, either as a posted kStepMessage or as a
// pause timer whose WM_TIMER in the view procedure calls back here. Either way the message loop
// runs between steps.
void NextStep(FlutterDesktopViewController* controller) {
  if (controller->next_step < controller->steps.size()) {
    const ScriptStep& step = controller->steps[controller->next_step++];
    RunStep(controller, step);
    // Asks for a frame after every step, so the view redraws what the step changed.
    RequestFrame(controller);
    using Kind = ScriptStep::Kind;
    if (step.kind == Kind::kHold) {
      // Moving the index to the end and clearing close_at_end means later calls neither run steps
      // nor close the window.
      controller->next_step = controller->steps.size();
      controller->close_at_end = false;
      return;
    }
    if (step.kind == Kind::kPause) {
      ::SetTimer(controller->view.hwnd, kPauseTimer, static_cast<UINT>(step.numbers[0]), nullptr);
      return;
    }
    ::PostMessageW(controller->view.hwnd, kStepMessage, 0, 0);
    return;
  }
  if (controller->close_at_end) {
    // Cleared before closing, so "script end" is noted and WM_CLOSE posted only once, however
    // often NextStep is called afterwards.
    controller->close_at_end = false;
    NoteLine("script end");
    HWND top = TopLevel(controller);
    // While the view still sits under its parking window there is no top-level window, so nothing
    // is closed.
    if (top != nullptr) ::PostMessageW(top, WM_CLOSE, 0, 0);
  }
}

}  // namespace tw::dev_engine
