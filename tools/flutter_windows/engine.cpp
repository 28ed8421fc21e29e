// Engine side of the development library: create, destroy, messenger and
// registrar access, fonts and the next-frame callback. Portable: the host
// build's core has it too.
#include <cstdio>
#include <utility>
#include <vector>

#include "tools/flutter_windows/dev_state.h"
#include "tools/flutter_windows/wire_format.h"
#include "util/hex.h"
#include "util/utf.h"

namespace tw::dev_engine {
namespace {

// Formats the engine's address with %p so transcript and misuse lines can name one engine among
// several; snprintf truncates rather than overruns if the text were longer than the buffer.
std::string Id(const FlutterDesktopEngine* engine) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", static_cast<const void*>(engine));
  return text;
}

// The live engine behind `handle`, or null after reporting why not.
// REQUIRES: world.mutex held.
FlutterDesktopEngine* LiveEngine(World& world, FlutterDesktopEngineRef handle,
                                 const char* operation) {
  // A null result means the handle was never issued here, which is reported differently from a
  // handle that was issued but has since ended.
  FlutterDesktopEngine* engine = world.FindEngine(handle);
  if (engine == nullptr) {
    world.Misuse(kDevEngineMisuseBadArguments,
                 std::string(operation) + " on an engine handle this library never issued");
    return nullptr;
  }
  // EndEngine only marks an engine dead and leaves it registered, so a stale handle still resolves
  // here and is reported as use after destroy rather than as an unknown handle.
  if (!engine->alive) {
    world.Misuse(kDevEngineMisuseUseAfterDestroy,
                 std::string(operation) + " on engine " + Id(engine) + " after it ended");
    return nullptr;
  }
  return engine;
}

}  // namespace

// What the engine was started with, as one transcript line; each argument's
// bytes in hex so that their encoding shows exactly.
std::string DescribeProperties(const FlutterDesktopEngine& engine, bool argv_was_null) {
  // Paths are converted lossily only for display. The entry point is quoted so an empty one shows
  // as "". Example: arguments "ab" and "" give argc=2 argv=[6162,].
  std::string line = "properties assets=" + tw::WideToUtf8Lossy(engine.assets_path) +
                     " icu=" + tw::WideToUtf8Lossy(engine.icu_data_path) +
                     " aot=" + tw::WideToUtf8Lossy(engine.aot_library_path) + " entry=\"" +
                     engine.entry_point +
                     "\" argc=" + std::to_string(engine.entry_point_arguments.size()) + " argv=";
  // The stored argument vector cannot tell a null array from an empty one, since both give argc=0,
  // so the caller passes that fact in and the line shows null rather than [].
  if (argv_was_null) {
    line += "null";
  } else {
    line += "[";
    for (size_t i = 0; i < engine.entry_point_arguments.size(); ++i) {
      const std::string& argument = engine.entry_point_arguments[i];
      if (i > 0) line += ",";
      line += tw::ToLowerHex(reinterpret_cast<const uint8_t*>(argument.data()), argument.size());
    }
    line += "]";
  }
  line += " options=" + std::to_string(engine.engine_option_1) + "," +
          std::to_string(engine.engine_option_2);
  return line;
}

void EndEngine(FlutterDesktopEngine* engine) {
  World& world = World::Get();
  FlutterDesktopMessenger* messenger = engine->messenger;
  // Reply functions are collected here and called only after both locks are released, so a reply
  // function that calls back into this library does not block on world.mutex.
  std::vector<OwedReply> owed;

  // A reply in progress holds the messenger lock around its availability
  // check and its response; the engine ends only between such replies.
  messenger->lock.Lock();
  {
    // Taken while the messenger lock is held, never the reverse; a thread holding world.mutex
    // while waiting for the messenger lock could deadlock against a replying thread.
    std::lock_guard<std::mutex> guard(world.mutex);
    // Only pending inbound messages of this engine change state. Each becomes abandoned and is
    // reported once, so a later SendResponse for it is reported as use after destroy. Answered and
    // unhandled messages are left as they are.
    for (auto& [id, message] : world.inbound) {
      if (message.engine != engine || message.state != kDevEngineReplyPending) continue;
      message.state = kDevEngineReplyAbandoned;
      world.Misuse(kDevEngineMisuseUnanswered, "message " + std::to_string(id) + " on " +
                                                   message.channel +
                                                   " never answered before its engine ended");
    }
    // Only outbound messages that want a reply and have none yet are owed one. Marking them
    // answered here makes a later DevEngineAnswerOutbound for the same id return false, so no
    // reply function runs twice.
    for (OutboundMessage& message : world.outbound) {
      if (message.engine != engine || message.reply == nullptr || message.answered) continue;
      message.answered = true;
      owed.push_back({message.reply, message.user_data});
    }
    // Dropping the channel registrations and both frame callbacks means no host function stored
    // for this engine can be reached after it ends. A null messenger->engine makes IsAvailable
    // return false and Send refuse.
    engine->alive = false;
    engine->channels.clear();
    engine->next_frame_callback = nullptr;
    engine->next_frame_user_data = nullptr;
    engine->last_frame_callback = nullptr;
    engine->last_frame_user_data = nullptr;
    messenger->engine = nullptr;
    world.Note("engine-destroy " + Id(engine));
  }
  // Released only after world.mutex is unlocked, because FlutterDesktopMessengerRelease locks
  // world.mutex itself and std::mutex is not recursive. The messenger object stays in the World,
  // so handles the host still has keep resolving.
  messenger->lock.Unlock();
  FlutterDesktopMessengerRelease(messenger);

  // The interface promises every accepted SendWithReply exactly one call of
  // its reply function; an engine that ends answers them with no bytes, so
  // the host can free what it attached.
  for (const OwedReply& reply : owed) {
    // Each owed reply gets a null pointer and a size of 0, the same form DevEngineAnswerOutbound
    // uses for an empty answer.
    CallHost("reply function", [&] { reply.reply(nullptr, 0, reply.user_data); });
  }
}

}  // namespace tw::dev_engine

using tw::dev_engine::World;

extern "C" {

FlutterDesktopEngineRef FlutterDesktopEngineCreate(
    const FlutterDesktopEngineProperties* properties) {
  World& world = World::Get();
  // All validation and registration happen under one lock. Every rejection returns null before
  // anything is allocated or recorded.
  std::lock_guard<std::mutex> guard(world.mutex);
  if (properties == nullptr) {
    world.Misuse(kDevEngineMisuseBadArguments, "EngineCreate without properties");
    return nullptr;
  }
  // The three paths are required, while a null entry point is only reported further down and the
  // engine still starts.
  if (properties->assets_path == nullptr || properties->icu_data_path == nullptr ||
      properties->aot_library_path == nullptr) {
    world.Misuse(kDevEngineMisuseBadArguments, "EngineCreate with a null path");
    return nullptr;
  }
  // Example: argc=2 with argv=null is rejected here. argc=0 with a non-null argv passes and is
  // only reported below.
  if (properties->dart_entrypoint_argc < 0 ||
      (properties->dart_entrypoint_argc > 0 && properties->dart_entrypoint_argv == nullptr)) {
    world.Misuse(kDevEngineMisuseBadArguments,
                 "EngineCreate with an argument count that does not match its array");
    return nullptr;
  }

  // Checked after the argument checks, so bad arguments are still reported in this mode. Only the
  // exact value "1" triggers the failure.
  if (tw::dev_engine::EnvironmentValue("DEV_ENGINE_FAIL_ENGINE_CREATE") == "1") {
    // Failure mode: as an engine that cannot start.
    world.Note("engine-create failed (DEV_ENGINE_FAIL_ENGINE_CREATE)");
    return nullptr;
  }

  // Held by unique_ptr until it is moved into world.engines, so every return before that frees it.
  auto engine = std::make_unique<FlutterDesktopEngine>();
  // These two are allowed by the engine but never produced by a correct
  // host; they are reported and the engine still starts.
  if (properties->dart_entrypoint == nullptr) {
    world.Misuse(kDevEngineMisuseBadArguments,
                 "EngineCreate with a null entry point (empty means default)");
  } else {
    // A null entry point leaves entry_point empty, which reads the same as the default.
    engine->entry_point = properties->dart_entrypoint;
  }
  if (properties->dart_entrypoint_argc == 0 && properties->dart_entrypoint_argv != nullptr) {
    world.Misuse(kDevEngineMisuseBadArguments,
                 "EngineCreate with an argument array but a count of 0");
  }
  engine->assets_path = properties->assets_path;
  engine->icu_data_path = properties->icu_data_path;
  engine->aot_library_path = properties->aot_library_path;
  for (int32_t i = 0; i < properties->dart_entrypoint_argc; ++i) {
    const char* argument = properties->dart_entrypoint_argv[i];
    // A null element is stored as an empty string, so the argument count always equals argc and
    // that position shows as empty hex.
    engine->entry_point_arguments.emplace_back(argument != nullptr ? argument : "");
  }
  engine->engine_option_1 = properties->engine_option_1;
  engine->engine_option_2 = properties->engine_option_2;

  // Engine and messenger point at each other, and the registrar points back at its engine.
  // EndEngine later cuts the messenger's pointer.
  auto messenger = std::make_unique<FlutterDesktopMessenger>();
  messenger->engine = engine.get();
  engine->messenger = messenger.get();
  engine->registrar.engine = engine.get();

  FlutterDesktopEngine* result = engine.get();
  // The address sets are what later lookups of raw handles use. The owning vectors keep the
  // objects alive, and EndEngine removes nothing from them.
  world.engine_addresses.insert(result);
  world.messenger_addresses.insert(messenger.get());
  // Replaced on every create, so DevEngineNewestEngine follows the most recent engine.
  world.newest_engine = result;
  world.engines.push_back(std::move(engine));
  world.messengers.push_back(std::move(messenger));
  world.Note("engine-create " + tw::dev_engine::Id(result));
  world.Note(
      tw::dev_engine::DescribeProperties(*result, properties->dart_entrypoint_argv == nullptr));
  return result;
}

bool FlutterDesktopEngineDestroy(FlutterDesktopEngineRef handle) {
  World& world = World::Get();
  {
    // The lock is scoped so it is released before EndEngine, which takes the messenger lock and
    // then world.mutex; holding it across that call would invert the lock order and also re-lock a
    // non-recursive mutex.
    std::lock_guard<std::mutex> guard(world.mutex);
    FlutterDesktopEngine* engine = tw::dev_engine::LiveEngine(world, handle, "EngineDestroy");
    if (engine == nullptr) return false;
    // An engine owned by a view controller is refused and reported; it stays live and the call
    // returns false.
    if (engine->owned_by_controller) {
      world.Misuse(kDevEngineMisuseBadArguments,
                   "EngineDestroy on an engine that its view controller owns");
      return false;
    }
  }
  tw::dev_engine::EndEngine(handle);
  return true;
}

FlutterDesktopMessengerRef FlutterDesktopEngineGetMessenger(FlutterDesktopEngineRef handle) {
  World& world = World::Get();
  std::lock_guard<std::mutex> guard(world.mutex);
  FlutterDesktopEngine* engine = tw::dev_engine::LiveEngine(world, handle, "EngineGetMessenger");
  if (engine == nullptr) return nullptr;
  world.Note("get-messenger");
  // The same messenger is returned on every call, and no reference is added.
  return engine->messenger;
}

FlutterDesktopPluginRegistrarRef FlutterDesktopEngineGetPluginRegistrar(
    FlutterDesktopEngineRef handle, const char* plugin_name) {
  World& world = World::Get();
  std::lock_guard<std::mutex> guard(world.mutex);
  FlutterDesktopEngine* engine =
      tw::dev_engine::LiveEngine(world, handle, "EngineGetPluginRegistrar");
  if (engine == nullptr) return nullptr;
  // The plugin name only goes into the transcript; every name gets the single registrar embedded
  // in the engine.
  world.Note(std::string("plugin-registrar ") + (plugin_name != nullptr ? plugin_name : ""));
  return &engine->registrar;
}

void FlutterDesktopEngineReloadSystemFonts(FlutterDesktopEngineRef handle) {
  World& world = World::Get();
  std::lock_guard<std::mutex> guard(world.mutex);
  if (tw::dev_engine::LiveEngine(world, handle, "EngineReloadSystemFonts") == nullptr) return;
  // Only recorded in the transcript.
  world.Note("reload-system-fonts");
}

void FlutterDesktopEngineSetNextFrameCallback(FlutterDesktopEngineRef handle,
                                              FlutterDesktopNextFrameCallback callback,
                                              void* user_data) {
  World& world = World::Get();
  std::lock_guard<std::mutex> guard(world.mutex);
  FlutterDesktopEngine* engine =
      tw::dev_engine::LiveEngine(world, handle, "EngineSetNextFrameCallback");
  if (engine == nullptr) return;
  // Replaces any earlier callback; passing null clears it.
  engine->next_frame_callback = callback;
  engine->next_frame_user_data = user_data;
  world.Note("set-next-frame-callback");
}

DEV_ENGINE_API bool DevEngineRenderFrame(FlutterDesktopEngine* handle) {
  World& world = World::Get();
  FlutterDesktopNextFrameCallback callback = nullptr;
  void* user_data = nullptr;
  {
    std::lock_guard<std::mutex> guard(world.mutex);
    FlutterDesktopEngine* engine = tw::dev_engine::LiveEngine(world, handle, "frame");
    if (engine == nullptr) return false;
    // The callback is taken while the lock is held, so two concurrent frames cannot both claim the
    // same callback.
    callback = engine->TakeNextFrameCallback(&user_data);
    world.Note(callback != nullptr ? "frame (next-frame callback runs)" : "frame");
  }
  if (callback == nullptr) return false;
  // Called after the lock is released, so the callback may call into this library, for example to
  // set another next-frame callback, without blocking.
  tw::dev_engine::CallHost("next-frame callback", [&] { callback(user_data); });
  return true;
}

DEV_ENGINE_API bool DevEngineRepeatFrameCallback(FlutterDesktopEngine* handle) {
  World& world = World::Get();
  FlutterDesktopNextFrameCallback callback = nullptr;
  void* user_data = nullptr;
  {
    std::lock_guard<std::mutex> guard(world.mutex);
    FlutterDesktopEngine* engine = tw::dev_engine::LiveEngine(world, handle, "repeated frame");
    if (engine == nullptr) return false;
    // Read without clearing, so the same callback can be repeated any number of times. It is false
    // once EndEngine has cleared it.
    callback = engine->last_frame_callback;
    user_data = engine->last_frame_user_data;
    if (callback != nullptr) world.Note("frame (last next-frame callback runs again)");
  }
  if (callback == nullptr) return false;
  tw::dev_engine::CallHost("next-frame callback", [&] { callback(user_data); });
  return true;
}

DEV_ENGINE_API FlutterDesktopEngine* DevEngineNewestEngine(void) {
  World& world = World::Get();
  std::lock_guard<std::mutex> guard(world.mutex);
  FlutterDesktopEngine* engine = world.newest_engine;
  // Null once the newest engine has ended, even if an older engine is still live.
  return engine != nullptr && engine->alive ? engine : nullptr;
}

}  // extern "C"
