#pragma once
// The runtime's renderers. A Renderer poses one artboard's animation and keeps the
// result in its private RenderQueue, which draws into the render texture it is told
// about. A render pipeline records a renderer's drawing into its own command buffers
// through IRenderer::AddToCommandBuffer; the recorded draws name the queue's paths, so a
// buffer recorded once keeps drawing the animation as it moves.
//
//   Renderer renderer(artboard, &artboard->animations[0]);
//   renderer.Advance(engine.deltaTime());
//   auto buffer = std::make_shared<engine::CommandBuffer>(std::string(RenderPassName));
//   renderer.AddToCommandBuffer(*buffer, false);
//
// Thread safety: main thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/render.h"
#include "rendering/vector/artboard.h"

namespace tn::vector {

struct MemberTable;

// What a render texture for the runtime looks like.
struct TextureDescriptor {
  int width = 0;
  int height = 0;
  engine::RenderTextureFormat format = engine::RenderTextureFormat::ARGB32;

  static TextureDescriptor For(int width, int height) { return {width, height}; }
  // A texture of this size and format, not yet created on the GPU.
  std::shared_ptr<engine::RenderTexture> CreateRenderTexture() const;
};

// The paths one renderer has queued and the texture they are drawn into.
class RenderQueue {
 public:
  RenderQueue();
  int id() const { return m_Id; }
  const std::vector<Path>& paths() const { return m_Paths; }
  std::vector<Path>& paths() { return m_Paths; }
  void Clear() { m_Paths.clear(); }
  // From now on the queue draws into texture, which is created on the GPU if it is not.
  // A null texture is ignored.
  void UpdateTexture(const std::shared_ptr<engine::RenderTexture>& texture);
  const std::shared_ptr<engine::RenderTexture>& texture() const { return m_Texture; }
  // Appends one draw per queued path; with release the queue lets go of its paths once
  // recorded (a one-shot draw).
  void Record(engine::CommandBuffer& buffer, bool release);

 private:
  int m_Id;
  std::vector<Path> m_Paths;
  std::shared_ptr<engine::RenderTexture> m_Texture;
};

// What render pipelines see of a renderer.
class IRenderer {
 public:
  virtual ~IRenderer() = default;
  // Records this renderer's drawing into buffer (see RenderQueue::Record).
  virtual void AddToCommandBuffer(engine::CommandBuffer& buffer, bool release) = 0;
};

// The runtime's concrete renderer.
class Renderer final : public IRenderer {
 public:
  static constexpr const char* TypeName = "tn::vector::Renderer";
  static constexpr const char* RenderQueueFieldName = "m_RenderQueue";

  // animation may be null (a still drawing); both must outlive the renderer's use.
  Renderer(std::shared_ptr<const Artboard> artboard, const LinearAnimation* animation);

  void AddToCommandBuffer(engine::CommandBuffer& buffer, bool release) override;
  // Moves the animation on and queues the new pose.
  void Advance(double seconds);
  double time() const { return m_Time; }
  // Lets go of the render queue; the renderer draws nothing afterwards.
  void ReleaseResources() { m_RenderQueue.reset(); }

 private:
  friend struct MemberTable;
  std::shared_ptr<const Artboard> m_Artboard;
  const LinearAnimation* m_Animation;
  double m_Time = 0;
  std::shared_ptr<RenderQueue> m_RenderQueue;
};

}  // namespace tn::vector
