#pragma once
// The module's C++ API for hot-update content: everything an assembly may use, in one
// include. Content is built against these headers with tn_assembly() and binds to the
// module when the runtime loads it (coderuntime/README.md).
//
//   #include "tovana/sdk.h"
//
//   class HomePage : public tn::engine::Component {
//     void Awake() override {
//       Tovana::UnityBridge::UnityBridge::AttachHost(
//           std::make_shared<Tovana::UnityBridge::BridgeRouter>(MakeHandlers()));
//     }
//   };
//   constexpr tn::code::ComponentDefinition Components[] = {
//       tn::code::ComponentOf<HomePage>("HomePage")};
//   TN_DEFINE_ASSEMBLY("HotUpdate", Types, Components)

// The assembly table: types, static methods, pre-compile hooks, component types.
#include "tovana/assembly.h"

// The engine: objects and components, scenes, frames and tasks, the console,
// preferences, device information.
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/object.h"
#include "engine/prefs.h"
#include "engine/scene.h"
#include "engine/sysinfo.h"
#include "engine/task.h"
#include "engine/text.h"

// The asset-package library: the launch's package, loads by location, version requests
// and preparing a newer version for the next launch.
#include "assets/asset_library.h"

// The bridge: the envelope core, routing to domain handlers, the fifteen domain bases,
// the method registry and payload records, the outbound native API, the shared string
// store and the structured log.
#include "bridge/bridge_router.h"
#include "bridge/native_api/unity_bridge_native_api.h"
#include "bridge/records/unity_bridge_records.h"
#include "bridge/registry/unity_bridge_methods.h"
#include "bridge/tn_aot_bridge.h"
#include "bridge/unity/unity_bridge_unity_api_bases.h"
#include "bridge/unity_bridge.h"
#include "bridge/unity_bridge_api_base.h"
#include "bridge/unity_bridge_exception.h"
#include "diagnostics/tn_unity_log.h"

// Diagnostics: launch-style progress lines and crash-report context.
#include "diagnostics/tn_aot_crashlytics_bridge.h"
#include "diagnostics/tn_logger.h"

// Rendering: cameras and command buffers, and the vector-animation runtime the lessons
// draw with.
#include "engine/render.h"
#include "rendering/vector/vector_animation_view.h"

// The launch: its driver (EntranceLaunch::Hide removes the loading screen once the home
// page shows; Instance, PlayMode, LaunchedDestory, EndGame), its built-in constants and
// preference key names (AppConfig, TN::AOT::StringConst), the parameter reader, the
// trial state of the running version (PackageTrial::RunningOnTrial, LastGoodVersion) and
// the check that prepares a newer version for the next launch
// (CheckForNewerPackageVersion).
#include "launch/app_config.h"
#include "launch/entrance_launch.h"
#include "launch/package_trial.h"
#include "launch/package_update_check.h"
#include "launch/params/entrance_param_reader.h"
#include "launch/string_const.h"
