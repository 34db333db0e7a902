#pragma once
// VectorAnimationView: the component that puts one vector animation on screen. It owns
// the animation's Renderer and the render texture it draws into, plays the animation
// every frame, and tells the render-pipeline handler in the runtime's slot what happens
// to its renderer: registered when the view is enabled (or as soon as a handler is
// installed), its texture allocated and bound, resized with the view, unregistered when
// the view is disabled and its texture released when the view is destroyed.
//
//   auto file = std::make_shared<const VectorFile>(VectorFile{board, {rise}});
//   engine.CreateObject("Banner").AddComponent<VectorAnimationView>(file, 0, 512, 256);
//
// Thread safety: main thread only.

#include <memory>
#include <string>
#include <vector>

#include "engine/object.h"
#include "rendering/vector/artboard.h"
#include "rendering/vector/render_pipeline_handler.h"
#include "rendering/vector/renderer.h"

namespace tn::vector {

// An artboard and the animations made for it.
struct VectorFile {
  Artboard artboard;
  std::vector<LinearAnimation> animations;
};

class VectorAnimationView final : public engine::Component {
 public:
  // animation indexes file->animations; out of range: the still drawing.
  VectorAnimationView(std::shared_ptr<const VectorFile> file, int animation, int width, int height);

  Renderer& renderer() { return m_Renderer; }
  const std::shared_ptr<engine::RenderTexture>& texture() const { return m_Texture; }
  int width() const { return m_Width; }
  int height() const { return m_Height; }
  // A new size for the view's texture (ignored unless both are positive).
  void SetSize(int width, int height);

 protected:
  void OnEnable() override;
  void Update() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  static IRenderPipelineHandler* Handler();
  void Attach(IRenderPipelineHandler& handler);

  std::shared_ptr<const VectorFile> m_File;
  std::shared_ptr<const Artboard> m_Artboard;
  Renderer m_Renderer;
  std::shared_ptr<engine::RenderTexture> m_Texture;
  int m_Width;
  int m_Height;
};

}  // namespace tn::vector
