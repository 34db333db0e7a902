#pragma once
// The runtime's render-pipeline handler contract and the slot that holds the current
// handler. The runtime renders only through the handler in its slot: its own code asks
// the handler to register a renderer when one appears, to unregister it when it goes,
// and to allocate, resize, bind and release the render texture it draws into. A render
// pipeline supplies the handler; the slot is private, so whoever installs one reaches it
// by name (members.h: "tn::vector::RenderPipelineHandlers", "s_CurrentHandler").
//
// Thread safety: main thread only.

#include <memory>

#include "engine/render.h"

namespace tn::vector {

class IRenderer;
struct MemberTable;

// The operations in the contract's order. Every operation accepts what the runtime may
// hand it, null included.
class IRenderPipelineHandler {
 public:
  virtual ~IRenderPipelineHandler() = default;
  virtual void Register(IRenderer* renderer) = 0;
  virtual void Unregister(IRenderer* renderer) = 0;
  virtual bool IsRegistered(IRenderer* renderer) const = 0;
  // A texture of width x height for a renderer to draw into; not yet created on the GPU.
  virtual std::shared_ptr<engine::RenderTexture> AllocateRenderTexture(int width, int height) = 0;
  virtual void ReleaseRenderTexture(const std::shared_ptr<engine::RenderTexture>& texture) = 0;
  // The same texture at the new size, or null for a missing one.
  virtual std::shared_ptr<engine::RenderTexture> ResizeRenderTexture(
      std::shared_ptr<engine::RenderTexture> texture, int width, int height) = 0;
  virtual void SetRenderTexture(IRenderer* renderer,
                                const std::shared_ptr<engine::RenderTexture>& texture) = 0;
};

class RenderPipelineHandlers {
 public:
  RenderPipelineHandlers() = delete;

  static constexpr const char* TypeName = "tn::vector::RenderPipelineHandlers";
  static constexpr const char* CurrentHandlerFieldName = "s_CurrentHandler";

 private:
  friend class VectorAnimationView;  // the runtime's own code reads the slot directly
  friend struct MemberTable;
  // The handler the runtime renders through; not owned. Null with every new engine.
  static IRenderPipelineHandler*& s_CurrentHandler();
};

}  // namespace tn::vector
