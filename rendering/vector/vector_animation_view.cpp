/*
 * Ties one renderer to whichever render-pipeline handler is current, looked up afresh each time,
 * so having none is an ordinary state. Enabling attaches at once, and an update catches up if that
 * was not possible. The texture survives disabling and is bound again on the next enable; only
 * destruction lets it go.
 */
#include "rendering/vector/vector_animation_view.h"

#include "engine/engine.h"
#include "rendering/vector/render_pipeline_handler.h"

namespace tn::vector {

namespace {
const LinearAnimation* AnimationOf(const VectorFile* file, int index) {
  // The sign is tested before the cast, which would turn -1 into a huge index. With two
  // animations, 0 and 1 give a pointer into the file and 2 gives null.
  if (file == nullptr || index < 0 || static_cast<size_t>(index) >= file->animations.size())
    return nullptr;
  return &file->animations[static_cast<size_t>(index)];
}
}  // namespace

VectorAnimationView::VectorAnimationView(std::shared_ptr<const VectorFile> file, int animation,
                                         int width, int height)
    : m_File(std::move(file)),
      // The renderer holds the artboard through the file, so both live as long as it.
      m_Artboard(m_File ? std::shared_ptr<const Artboard>(m_File, &m_File->artboard) : nullptr),
      m_Renderer(m_Artboard, AnimationOf(m_File.get(), animation)),
      m_Width(width),
      m_Height(height) {}

IRenderPipelineHandler* VectorAnimationView::Handler() {
  return RenderPipelineHandlers::s_CurrentHandler();
}

void VectorAnimationView::Attach(IRenderPipelineHandler& handler) {
  handler.Register(&m_Renderer);
  if (!m_Texture) m_Texture = handler.AllocateRenderTexture(m_Width, m_Height);
  handler.SetRenderTexture(&m_Renderer, m_Texture);
}

void VectorAnimationView::OnEnable() {
  if (IRenderPipelineHandler* handler = Handler()) Attach(*handler);
}

void VectorAnimationView::Update() {
  // A handler installed after this view appeared takes the renderer on now.
  IRenderPipelineHandler* handler = Handler();
  // Attaching before advancing means the handler already knows the renderer when the new pose is
  // queued.
  if (handler != nullptr && !handler->IsRegistered(&m_Renderer)) Attach(*handler);
  m_Renderer.Advance(gameObject().engine().deltaTime());
}

void VectorAnimationView::SetSize(int width, int height) {
  if (width <= 0 || height <= 0 || (width == m_Width && height == m_Height)) return;
  m_Width = width;
  m_Height = height;
  IRenderPipelineHandler* handler = Handler();
  // Without a texture yet, the stored size is enough: Attach allocates with it later.
  if (handler == nullptr || !m_Texture) return;
  m_Texture = handler->ResizeRenderTexture(m_Texture, width, height);
  handler->SetRenderTexture(&m_Renderer, m_Texture);
}

void VectorAnimationView::OnDisable() {
  if (IRenderPipelineHandler* handler = Handler()) handler->Unregister(&m_Renderer);
}

void VectorAnimationView::OnDestroy() {
  if (IRenderPipelineHandler* handler = Handler()) handler->ReleaseRenderTexture(m_Texture);
  m_Texture.reset();
  m_Renderer.ReleaseResources();
}

}  // namespace tn::vector
