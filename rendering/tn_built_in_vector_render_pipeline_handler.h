#pragma once
// TNBuiltInVectorRenderPipelineHandler: the vector-animation runtime's render-pipeline
// handler for the built-in pipeline. Every registered renderer gets one command buffer
// (named after the runtime's render pass) that the render camera runs after everything
// it renders itself. The render camera is the main camera when it is usable (exists,
// active and enabled), else the first usable camera in the engine's order; when it stops
// being usable — checked once per frame, late, and at every scene load — all buffers
// move to the next usable camera, or wait detached while there is none. Cameras are held
// by ComponentRef, so a destroyed render camera is never touched again.
//
// TNVectorBuiltInRenderPipelineBootstrap::Install creates it on a persistent object and
// puts it into the runtime's handler slot; the runtime calls the contract's operations.
// Thread safety: main thread only.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/object.h"
#include "engine/render.h"
#include "engine/scene.h"
#include "rendering/vector/render_pipeline_handler.h"

namespace tn::vector {
class FieldInfo;
}

namespace TovaCommon {

class TNBuiltInVectorRenderPipelineHandler final : public tn::engine::Component,
                                                   public tn::vector::IRenderPipelineHandler {
 public:
  using IRenderer = tn::vector::IRenderer;
  using Camera = tn::engine::Camera;
  using CommandBuffer = tn::engine::CommandBuffer;
  using RenderTexture = tn::engine::RenderTexture;

  // The private render-queue field of the runtime's concrete renderer.
  static constexpr std::string_view RenderQueueFieldName = "m_RenderQueue";
  // The name of every render texture this handler allocates.
  static const std::string RenderTextureName;

  // The runtime's handler contract.
  void Register(IRenderer* renderer) override;
  void Unregister(IRenderer* renderer) override;
  bool IsRegistered(IRenderer* renderer) const override;
  std::shared_ptr<RenderTexture> AllocateRenderTexture(int width, int height) override;
  void ReleaseRenderTexture(const std::shared_ptr<RenderTexture>& texture) override;
  std::shared_ptr<RenderTexture> ResizeRenderTexture(std::shared_ptr<RenderTexture> texture,
                                                     int width, int height) override;
  void SetRenderTexture(IRenderer* renderer,
                        const std::shared_ptr<RenderTexture>& texture) override;

  void RefreshRenderCamera();
  // The main camera if usable, else the first usable camera in the engine's order; null.
  Camera* FindRenderCamera();
  // Moves every buffer from the render camera (while it lives) to camera.
  void SetRenderCamera(Camera* camera);
  void HandleSceneLoaded();
  void RebuildDirect3D11CommandBuffer(IRenderer* renderer,
                                      const std::shared_ptr<CommandBuffer>& buffer,
                                      const std::shared_ptr<RenderTexture>& texture);

  // What the handler holds, for those who watch it.
  Camera* renderCamera() const { return m_RenderCamera.get(); }
  // The renderer's buffer, or null when it is not registered.
  std::shared_ptr<CommandBuffer> CommandBufferOf(const IRenderer* renderer) const;
  size_t registeredCount() const { return m_CommandBuffers.size(); }
  bool isDestroyed() const { return m_IsDestroyed; }

 protected:
  void OnEnable() override;
  void LateUpdate() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  // Looked up once, when first needed; null when the runtime names no such field.
  static const std::shared_ptr<const tn::vector::FieldInfo>& RenderQueueField();
  static bool IsUsable(const Camera* camera) {
    return camera != nullptr && camera->isActiveAndEnabled();
  }
  void AttachAll(Camera& camera);

  // Registration order, so every camera runs the buffers in the same order.
  std::vector<std::pair<IRenderer*, std::shared_ptr<CommandBuffer>>> m_CommandBuffers;
  std::vector<IRenderer*> m_CleanupRenderers;
  tn::engine::CameraEvent m_CameraEvent = tn::engine::CameraEvent::AfterEverything;
  tn::engine::ComponentRef<Camera> m_RenderCamera;
  std::vector<Camera*> m_CameraBuffer;
  bool m_IsDestroyed = false;
  int m_SceneLoadedSubscription = 0;
};

}  // namespace TovaCommon
