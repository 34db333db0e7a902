// AssetInitNode on its own (no driver): editor simulation over a content folder, where
// the package has no bundle slots for the monitor to count and no host answers the
// version report.

#include "launch/nodes/asset_init_node.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "assets/asset_library.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "launch/asset_bundle_loading_concurrency_monitor.h"
#include "tests/assets/test_support.h"
#include "tests/support/engine_fixture.h"

namespace TovaCommon {
namespace {

using tn::test::TempDir;
using tn::test::WriteContent;

class AssetInitNodeTest : public tn::test::EngineFixture {
 protected:
  AssetInitNodeTest() : EngineFixture(NoEngineYet{}) {}
  void SetUp() override {
    WriteContent(m_Temp.path() / "content", {});
    tn::test::EngineFixtureOptions options;
    options.builtinDir = m_Temp.path() / "content";  // authoring tools point it at the recipe
    options.dataDir = m_Temp.path() / "data";
    CreateEngine(std::move(options))
        .AddStartupHook(tn::engine::StartupPhase::Earliest,
                        &AssetBundleLoadingConcurrencyMonitor::ResetRuntimeState);
    Boot(nullptr);
    host.ClearRecords();  // the lines from the end of the boot on
  }
  void TearDown() override {
    m_Node.reset();
    EndEngine();
  }

  bool HasLine(std::string_view part) const { return host.ConsoleCount(part) > 0; }

  TempDir m_Temp;
  std::unique_ptr<AssetInitNode> m_Node;
};

TEST_F(AssetInitNodeTest, EditorSimulationLoadsTheRecipeAndTheMonitorFindsNoCounters) {
  m_Node = std::make_unique<AssetInitNode>(AssetInitNode::EditorSimulateMode);
  m_Node->Start();
  // The version request and the manifest of a simulated build need no frame.
  ASSERT_TRUE(m_Node->isDone());
  EXPECT_FALSE(m_Node->hasFailed()) << m_Node->failureReason();
  EXPECT_EQ(m_Node->playMode(), AssetInitNode::EditorSimulateMode);
  EXPECT_TRUE(HasLine("开始初始化资源包，PlayMode: EditorSimulateMode"));
  EXPECT_TRUE(HasLine("当前模式：EditorSimulateMode，直接加载本地资源包"));
  EXPECT_TRUE(HasLine("请求资源包清单文件成功Simulate"));
  EXPECT_TRUE(
      HasLine("[PkgBundleConcurrency] platform=Linux editor=False op=unavailable "
              "package=DefaultPackage reason=counter_reflection_failed frame="));
  EXPECT_EQ(tn::assets::AssetLibrary::GetDefaultPackage(), m_Node->package());
  // No host is attached: the report fails at once and the node stays done.
  EXPECT_TRUE(HasLine("config.setResourceVersion failed without fallback: "));
  m_Node->End();
  Frame(0.1);
  EXPECT_FALSE(m_Node->hasFailed());
}

TEST_F(AssetInitNodeTest, AFailedInitializationFailsTheNodeWithTheModeName) {
  // Offline over a folder that has no built-in package: the initialization itself fails.
  m_Node = std::make_unique<AssetInitNode>(AssetInitNode::OfflinePlayMode);
  m_Node->Start();
  Frame(0.1);
  ASSERT_TRUE(m_Node->hasFailed());
  EXPECT_EQ(m_Node->failureReason().rfind(
                "TnAssets initialization failed: Package initialization failed in "
                "OfflinePlayMode: ",
                0),
            0u)
      << m_Node->failureReason();
  EXPECT_FALSE(m_Node->isDone());

  // A play mode the library does not have initializes nothing.
  auto other = std::make_unique<AssetInitNode>(7);
  other->Start();
  EXPECT_EQ(other->failureReason(),
            "TnAssets initialization failed: Package initialization failed in 7: missing "
            "operation");
}

}  // namespace
}  // namespace TovaCommon
