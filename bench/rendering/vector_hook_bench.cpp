// The built-in pipeline hook's per-frame cost. While its render camera stays usable the
// handler does one check late in the frame, so a frame with the handler and eight
// registered renderers is measured against the same frame whose handler object carries
// an empty component instead (goal: within 1.1x). For comparison: a frame of a booted
// engine with nothing in it, and the frame of a handler whose cameras are all disabled,
// which searches every frame (without allocating).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "rendering/tn_built_in_vector_render_pipeline_handler.h"
#include "rendering/tn_vector_built_in_render_pipeline_bootstrap.h"
#include "rendering/vector/renderer.h"

namespace {

using namespace tn::engine;
using TovaCommon::TNBuiltInVectorRenderPipelineHandler;

constexpr int kRenderers = 8;
constexpr int kCameras = 4;

class Idle final : public Component {};

struct Scene {
  std::unique_ptr<Engine> engine;
  std::vector<std::unique_ptr<tn::vector::Renderer>> renderers;
  std::vector<Camera*> cameras;
};

enum class Hook { None, StandIn, Installed };

Scene Build(Hook hook, bool usableCamera) {
  Scene s;
  EngineOptions options;
  options.clock = std::make_shared<ManualClock>();
  s.engine = std::make_unique<Engine>(std::move(options));
  if (hook == Hook::Installed) {
    s.engine->AddStartupHook(StartupPhase::BeforeSceneLoad,
                             &TovaCommon::TNVectorBuiltInRenderPipelineBootstrap::Install);
  }
  s.engine->Boot(nullptr);
  if (hook == Hook::None) return s;
  if (hook == Hook::StandIn)
    s.engine->CreateObject("[Vector] BuiltInRP Handler").AddComponent<Idle>();
  for (int i = 0; i < kCameras; ++i) {
    Camera& camera = s.engine->CreateObject("Camera " + std::to_string(i)).AddComponent<Camera>();
    camera.SetMainCamera(i == 0);
    camera.SetEnabled(usableCamera);
    s.cameras.push_back(&camera);
  }
  auto* handler = hook == Hook::Installed
                      ? s.engine->Find("[Vector] BuiltInRP Handler")
                            ->GetComponent<TNBuiltInVectorRenderPipelineHandler>()
                      : nullptr;
  auto board = std::make_shared<const tn::vector::Artboard>(
      tn::vector::Artboard{"Bench", 64, 64, {{"a", 0xFFFFFFFF, {{0, 0}, {1, 0}, {1, 1}}}}});
  for (int i = 0; i < kRenderers; ++i) {
    s.renderers.push_back(std::make_unique<tn::vector::Renderer>(board, nullptr));
    if (handler != nullptr) handler->Register(s.renderers.back().get());
  }
  s.engine->RunFrame();
  return s;
}

void RunFrames(benchmark::State& state, Scene s) {
  for (auto _ : state) s.engine->RunFrame();
  state.counters["buffers"] =
      s.cameras.empty() ? 0
                        : static_cast<double>(
                              s.cameras[0]->GetCommandBuffers(CameraEvent::AfterEverything).size());
}

void BM_EmptyFrame(benchmark::State& state) { RunFrames(state, Build(Hook::None, true)); }
BENCHMARK(BM_EmptyFrame);

void BM_FrameWithoutHook(benchmark::State& state) { RunFrames(state, Build(Hook::StandIn, true)); }
BENCHMARK(BM_FrameWithoutHook);

void BM_FrameWithHookAndUsableCamera(benchmark::State& state) {
  RunFrames(state, Build(Hook::Installed, true));
}
BENCHMARK(BM_FrameWithHookAndUsableCamera);

void BM_FrameWithHookSearchingCameras(benchmark::State& state) {
  RunFrames(state, Build(Hook::Installed, false));
}
BENCHMARK(BM_FrameWithHookSearchingCameras);

}  // namespace

int main(int argc, char** argv) {
  return tn::bench::RunWithRatios(argc, argv, 9, [](const tn::bench::RatioReporter& r) {
    // Goal: the hook's one check per frame costs at most a tenth of the frame around it.
    r.PrintRatio("BM_FrameWithHookAndUsableCamera", "BM_FrameWithoutHook", 1.1);
    r.PrintCounter("BM_FrameWithHookAndUsableCamera.buffers", kRenderers, kRenderers);
    r.PrintRatio("BM_FrameWithHookAndUsableCamera", "BM_EmptyFrame", 0);
    r.PrintRatio("BM_FrameWithHookSearchingCameras", "BM_FrameWithoutHook", 0);
  });
}
