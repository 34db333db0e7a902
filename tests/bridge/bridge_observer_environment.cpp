// The bridge tests see the bridge's notices as the module shows them: host/module_startup.cpp
// installs the diagnostics observer there, this environment does it for the test program.
#include <gtest/gtest.h>

#include "bridge/bridge_observer.h"
#include "diagnostics/diagnostics_bridge_observer.h"

namespace {

class DiagnosticsObserverEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Tovana::UnityBridge::SetBridgeObserver(&TovaCommon::DiagnosticsBridgeObserver::Instance());
  }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new DiagnosticsObserverEnvironment);

}  // namespace
