#pragma once
// UnityBridgeMethods: the registry of every bridge method, one shared descriptor each,
// declared once in unity_bridge_methods.def. Descriptors are constants with static
// storage, so every access yields the same object, and they are ready before any code
// runs.
//
//   const auto& m = UnityBridgeMethods::CONFIG_GET_APP_VERSION;  // m.Name ==
//   "config.getAppVersion" for (const UnityBridgeMethodInfo* info :
//   UnityBridgeMethods::AllSupportedMethods()) ...

#include <span>
#include <string>
#include <string_view>

#include "bridge/records/unity_bridge_records_fwd.h"
#include "bridge/registry/unity_bridge_method.h"

namespace Tovana::UnityBridge {

// Retirement notes of deprecated methods.
namespace DeprecationNotes {
inline constexpr std::string_view NotDeprecated{};
inline constexpr std::string_view N1 =
    "Third-party sign-in, account binding and human verification now run between the host "
    "and the server (login moved to the host); remove once the module stops sending it.";
inline constexpr std::string_view N2 =
    "The host now keeps the login state (login moved to the host); remove once the module "
    "stops sending it.";
inline constexpr std::string_view N3 =
    "The interface language now travels as the shared-state key \"settings.appLanguage\"; "
    "remove once the module stops sending it.";
inline constexpr std::string_view N4 =
    "Superseded by \"analytics.track\"; kept until a joint retirement because old packages "
    "and packages of unknown version still use it. Never report one event through both.";
inline constexpr std::string_view N5 =
    "Children are now selected in the host's login flow (login moved to the host); remove "
    "once the module stops sending it.";
inline constexpr std::string_view N6 = "Superseded by \"lesson.setSession\".";
inline constexpr std::string_view N7 =
    "School QR-code scanning now lives on the host's school login page (login moved to the "
    "host); remove once the module stops sending it.";
inline constexpr std::string_view N8 =
    "The voice model moved to the host, whose settings page now opens the book entry page "
    "itself; remove once the module retires its voice-clone page.";
inline constexpr std::string_view N9 =
    "The host now reports the push token to the server itself (login moved to the host) "
    "and no longer sends it.";
inline constexpr std::string_view N10 =
    "The host now writes the read-along mode to the shared-state key "
    "\"settings.speakingMode\" and the module hears of it through \"sharedState.changed\"; "
    "remove once the module stops handling it.";
inline constexpr std::string_view N11 =
    "The host now stores and schedules notification settings; remove once the module stops "
    "sending it.";
inline constexpr std::string_view N12 = "Superseded by \"user.setSession\" and \"kid.setSession\".";
inline constexpr std::string_view N13 =
    "Pick by purpose: data shared by the module, the web pages and the host's UI is read "
    "with \"sharedState.get\"; data only the module uses stays in the engine's local "
    "preferences.";
inline constexpr std::string_view N14 =
    "Pick by purpose: session data the host reads goes through \"user.setSession\", "
    "\"kid.setSession\" and \"lesson.setSession\"; data shared by the module, the web pages "
    "and the host's UI through \"sharedState.set\"; new reward entries through "
    "\"reward.appendDrawnItems\"; data only the module uses stays in the engine's local "
    "preferences.";
inline constexpr std::string_view N15 =
    "The host now sets the analytics user id itself when the account changes (login moved "
    "to the host); remove once the module stops sending it.";
inline constexpr std::string_view N16 =
    "The host injects the common properties; use \"analytics.track\" with only the event's "
    "own properties instead.";
inline constexpr std::string_view N17 =
    "The host now stores the social-square restriction (shared-state key "
    "\"parentalControl.socialSquare\"); remove once the module stops querying it.";
inline constexpr std::string_view N18 =
    "The host now keeps account data, writes a session snapshot and pushes it with "
    "\"user.sessionChanged\" (login moved to the host); remove once the module stops "
    "sending it.";
inline constexpr std::string_view N19 =
    "The host's login page now records the last login method itself (login moved to the "
    "host); remove once the module stops sending it.";
inline constexpr std::string_view N20 =
    "The welcome page and the new-user guide moved to the host, which prepares the guest "
    "and routes the free start itself; the module no longer calls it.";
inline constexpr std::string_view N21 =
    "School QR-code scanning now lives on the host's school login page (login moved to the "
    "host); the host no longer sends it.";
}  // namespace DeprecationNotes

struct UnityBridgeMethods {
#define TN_BRIDGE_METHOD(Field, Wire, Params, Result, Platform, Note)                              \
  static constexpr UnityBridgeMethod<Params, Result> Field{Wire, Platform, DeprecationNotes::Note, \
                                                           #Params, #Result};
#include "bridge/registry/unity_bridge_methods.def"

  // One per entry of the table.
  static constexpr std::size_t Count = 0
#define TN_BRIDGE_METHOD(Field, Wire, Params, Result, Platform, Note) +1
#include "bridge/registry/unity_bridge_methods.def"
      ;

  // Every descriptor once, in registry order.
  static std::span<const UnityBridgeMethodInfo* const> AllSupportedMethods();
  // The descriptor with this wire name, or null.
  static const UnityBridgeMethodInfo* FindByName(std::string_view wireName);
};

// The descriptor field name of a wire name: domain and method are split into words at
// each lower-case letter or digit followed by a capital, and before the last capital of
// a run that is followed by a lower-case letter; the words are upper-cased and joined by
// "_", domain first ("lesson.openWebGL" -> "LESSON_OPEN_WEB_GL").
std::string UnityBridgeMethodFieldName(std::string_view wireName);

}  // namespace Tovana::UnityBridge
