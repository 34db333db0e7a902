#pragma once
// TNVectorBuiltInRenderPipelineBootstrap: puts the built-in pipeline's handler into the
// vector-animation runtime's handler slot, once per run, as a before-first-scene start-up
// hook. With a scriptable render pipeline set it does nothing: the runtime's own
// handlers serve that case. The handler lives on a persistent object named
// "[Vector] BuiltInRP Handler".
//
//   engine.AddStartupHook(StartupPhase::BeforeSceneLoad,
//                         &TNVectorBuiltInRenderPipelineBootstrap::Install);
//
// A runtime without the slot gets the engine error line
// "[Vector] Failed to install the Built-in render pipeline handler." and no handler.
// Thread safety: main thread only.

#include <memory>

namespace tn::vector {
class FieldInfo;
class IRenderPipelineHandler;
}  // namespace tn::vector

namespace TovaCommon {

class TNVectorBuiltInRenderPipelineBootstrap {
 public:
  TNVectorBuiltInRenderPipelineBootstrap() = delete;

  static void Install();
  // Empties the runtime's handler slot if it holds handler.
  static void ClearIfCurrent(const tn::vector::IRenderPipelineHandler* handler);

 private:
  // The runtime's slot as found by Install; null until then, and with every new engine.
  static std::shared_ptr<const tn::vector::FieldInfo>& s_CurrentHandlerField();
};

}  // namespace TovaCommon
