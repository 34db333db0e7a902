/*
 * Answers bridge requests by comparing the method name with two known ones. One runs a
 * process-wide listener, the other puts a version tag into TNAOTBridge; both finish with a null
 * result. Other names end in an exception carrying the error code.
 */
#include "bridge/tn_aot_unity_bridge_host.h"

#include <string>

#include "bridge/json_text.h"
#include "bridge/registry/unity_bridge_methods.h"
#include "bridge/tn_aot_bridge.h"
#include "bridge/unity_bridge_exception.h"
#include "engine/log.h"
#include "engine/process_wide.h"

namespace TovaCommon {

namespace json = boost::json;
using Tovana::UnityBridge::UnityBridgeException;
namespace ErrorCode = Tovana::UnityBridge::ErrorCode;

namespace {

using Tovana::UnityBridge::UnityBridgeMethods;
constexpr std::string_view kNativeAnimationCompleted =
    UnityBridgeMethods::SYSTEM_NATIVE_ANIMATION_COMPLETED.Name;
constexpr std::string_view kTestVersionConfirm =
    UnityBridgeMethods::SYSTEM_TEST_VERSION_CONFIRM.Name;

// Main thread only.
std::function<void()>& Listener() {
  static tn::engine::ProcessWide<std::function<void()>> listener(tn::engine::ResetRank::Bridge);
  return listener.Unguarded();
}

// Absent parameters, parameters that are not an object and a missing tag all read as the empty
// text.
std::string VersionTagOf(const json::value* parameters) {
  if (parameters == nullptr || !parameters->is_object()) return {};
  const json::value* tag = parameters->get_object().if_contains("versionTag");
  if (tag == nullptr) return {};
  // A tag that is an object or an array throws: the request is answered with the failure.
  return Tovana::UnityBridge::ReadJsonText(*tag).value_or(std::string());
}

}  // namespace

// There is one slot, so a new listener replaces the last; an empty function clears it.
void TNAOTUnityBridgeHost::SetNativeAnimationCompletedListener(std::function<void()> listener) {
  Listener() = std::move(listener);
}

tn::engine::Task<json::value> TNAOTUnityBridgeHost::HandleUnityBridgeMethod(
    std::string_view method, const json::value* parameters) {
  if (method == kNativeAnimationCompleted) {
    tn::engine::Debug::Log("AOTBridgeReceiver/N2U: system.nativeAnimationCompleted");
    // Calls a copy, so a listener that replaces or clears itself does not destroy the function
    // while it runs.
    if (const std::function<void()> listener = Listener()) listener();
    co_return json::value();
  }
  if (method == kTestVersionConfirm) {
    const std::string versionTag = VersionTagOf(parameters);
    tn::engine::Debug::Log("AOTBridgeReceiver/N2U: system.testVersionConfirm versionTag=" +
                           versionTag);
    // Reached only once the tag has been read, so a tag that throws leaves the old value; an empty
    // tag overwrites it.
    TNAOTBridge::SetData("AOT_DEBUG_CONSOLE_ENABLE", versionTag);
    co_return json::value();
  }
  throw UnityBridgeException(
      ErrorCode::MethodNotFound,
      "No AOT Unity bridge registered for '" + Tovana::UnityBridge::EchoedName(method) + "'");
}

}  // namespace TovaCommon
