/*
 * Poses an artboard into a render queue and writes the queue out as draw commands. The constructor
 * fills the queue at time 0, Advance overwrites it with the pose at the new time, and
 * AddToCommandBuffer records what it holds.
 */
#include "rendering/vector/renderer.h"

#include <fmt/format.h>

#include "engine/process_wide.h"

namespace tn::vector {

std::shared_ptr<engine::RenderTexture> TextureDescriptor::CreateRenderTexture() const {
  return std::make_shared<engine::RenderTexture>(width, height, format);
}

namespace {
int NextQueueId() {
  static engine::ProcessWide<int> next(engine::ResetRank::Rendering);
  return ++next.Unguarded();
}
}  // namespace

RenderQueue::RenderQueue() : m_Id(NextQueueId()) {}

void RenderQueue::UpdateTexture(const std::shared_ptr<engine::RenderTexture>& texture) {
  // A null texture is ignored, so the last one stays set.
  if (!texture) return;
  if (!texture->IsCreated()) texture->Create();
  m_Texture = texture;
}

void RenderQueue::Record(engine::CommandBuffer& buffer, bool release) {
  for (size_t i = 0; i < m_Paths.size(); ++i) {
    buffer.Record(fmt::format("DrawPath {}:{} fill=#{:08X} points={}", m_Id, i, m_Paths[i].fill,
                              m_Paths[i].outline.size()));
  }
  // After a release nothing is drawn until Advance poses again, which needs an animation.
  if (release) m_Paths.clear();
}

// The animation is held by plain pointer and must outlive the renderer; with null the outlines
// stay as drawn.
Renderer::Renderer(std::shared_ptr<const Artboard> artboard, const LinearAnimation* animation)
    : m_Artboard(std::move(artboard)),
      m_Animation(animation),
      m_RenderQueue(std::make_shared<RenderQueue>()) {
  if (m_Artboard) PoseInto(*m_Artboard, m_Animation, 0, m_RenderQueue->paths());
}

void Renderer::AddToCommandBuffer(engine::CommandBuffer& buffer, bool release) {
  if (m_RenderQueue) m_RenderQueue->Record(buffer, release);
}

void Renderer::Advance(double seconds) {
  if (!m_Artboard || !m_RenderQueue || m_Animation == nullptr) return;
  m_Time = AdvanceTime(*m_Animation, m_Time, seconds);
  PoseInto(*m_Artboard, m_Animation, m_Time, m_RenderQueue->paths());
}

}  // namespace tn::vector
