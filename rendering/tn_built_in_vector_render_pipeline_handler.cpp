/*
 * Gets vector renderers drawn in the built-in pipeline by hanging one command buffer per renderer
 * on a single render camera. Register records a buffer and attaches it, and Unregister detaches
 * and disposes it. Scene loads, the late per-frame check and a registration without a usable
 * camera lead to RefreshRenderCamera, which picks a camera and moves the whole set of buffers
 * through SetRenderCamera. The list of renderer and buffer pairs and the camera reference are the
 * shared state, and a camera change must go through SetRenderCamera to keep them in step.
 */
#include "rendering/tn_built_in_vector_render_pipeline_handler.h"

#include <algorithm>
#include <any>

#include <fmt/format.h>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/process_wide.h"
#include "engine/sysinfo.h"
#include "rendering/tn_vector_built_in_render_pipeline_bootstrap.h"
#include "rendering/vector/members.h"
#include "rendering/vector/renderer.h"
#include "rendering/vector/vector_runtime.h"

namespace TovaCommon {

using tn::vector::Renderer;
using tn::vector::RenderQueue;

const std::string TNBuiltInVectorRenderPipelineHandler::RenderTextureName =
    fmt::format("BuiltIn {} Render Texture", tn::vector::RuntimeName);

const std::shared_ptr<const tn::vector::FieldInfo>&
TNBuiltInVectorRenderPipelineHandler::RenderQueueField() {
  struct Lookup {
    bool done = false;
    std::shared_ptr<const tn::vector::FieldInfo> field;
  };
  static tn::engine::ProcessWide<Lookup> state(tn::engine::ResetRank::Rendering);
  Lookup& lookup = state.Unguarded();
  if (!lookup.done) {
    // Set before the lookup and whatever its result, so a missing field is remembered as null and
    // not searched for again.
    lookup.done = true;
    lookup.field = tn::vector::Members::FindInstanceField(Renderer::TypeName, RenderQueueFieldName);
  }
  return lookup.field;
}

void TNBuiltInVectorRenderPipelineHandler::Register(IRenderer* renderer) {
  // A second registration would give the renderer two buffers and draw it twice; after OnDestroy
  // nothing would be left to dispose a new one.
  if (renderer == nullptr || m_IsDestroyed || IsRegistered(renderer)) return;
  auto buffer = std::make_shared<CommandBuffer>(std::string(tn::vector::RenderPassName));
  renderer->AddToCommandBuffer(*buffer, false);
  // The entry must be in the list before the camera is handled: when there is no usable camera,
  // RefreshRenderCamera attaches the listed buffers, this one included.
  m_CommandBuffers.emplace_back(renderer, buffer);
  if (Camera* camera = m_RenderCamera.get(); IsUsable(camera)) {
    camera->AddCommandBuffer(m_CameraEvent, buffer);
  } else {
    RefreshRenderCamera();
  }
}

void TNBuiltInVectorRenderPipelineHandler::Unregister(IRenderer* renderer) {
  if (renderer == nullptr) return;
  const auto it =
      std::ranges::find(m_CommandBuffers, renderer, &decltype(m_CommandBuffers)::value_type::first);
  if (it == m_CommandBuffers.end()) return;
  // Moved out before the erase, which destroys the entry, because the handle is still needed to
  // detach and dispose the buffer.
  std::shared_ptr<CommandBuffer> buffer = std::move(it->second);
  m_CommandBuffers.erase(it);
  // Only existence is checked here, not usability: a disabled camera still holds the buffer and
  // must let go of it before Dispose.
  if (Camera* camera = m_RenderCamera.get()) camera->RemoveCommandBuffer(m_CameraEvent, buffer);
  buffer->Dispose();
}

bool TNBuiltInVectorRenderPipelineHandler::IsRegistered(IRenderer* renderer) const {
  // Asked every frame by each view: no copy of the buffer's handle.
  return renderer != nullptr &&
         std::ranges::any_of(m_CommandBuffers,
                             [renderer](const auto& entry) { return entry.first == renderer; });
}

std::shared_ptr<tn::engine::CommandBuffer> TNBuiltInVectorRenderPipelineHandler::CommandBufferOf(
    const IRenderer* renderer) const {
  for (const auto& [r, buffer] : m_CommandBuffers) {
    if (r == renderer) return buffer;
  }
  return nullptr;
}

std::shared_ptr<tn::engine::RenderTexture>
TNBuiltInVectorRenderPipelineHandler::AllocateRenderTexture(int width, int height) {
  auto texture = tn::vector::TextureDescriptor::For(width, height).CreateRenderTexture();
  texture->SetName(RenderTextureName);
  return texture;
}

void TNBuiltInVectorRenderPipelineHandler::ReleaseRenderTexture(
    const std::shared_ptr<RenderTexture>& texture) {
  if (texture) texture->Release();
}

std::shared_ptr<tn::engine::RenderTexture>
TNBuiltInVectorRenderPipelineHandler::ResizeRenderTexture(std::shared_ptr<RenderTexture> texture,
                                                          int width, int height) {
  if (!texture) return nullptr;
  // The same texture object is resized in place, so other holders of the handle see the new size.
  // The size is changed between Release and Create, while the texture is released.
  texture->Release();
  texture->SetWidth(width);
  texture->SetHeight(height);
  texture->Create();
  return texture;
}

void TNBuiltInVectorRenderPipelineHandler::SetRenderTexture(
    IRenderer* renderer, const std::shared_ptr<RenderTexture>& texture) {
  // The queue field belongs to the concrete Renderer, so another implementation, like a null
  // renderer or texture, is ignored without a log line.
  auto* concrete = dynamic_cast<Renderer*>(renderer);
  if (concrete == nullptr || !texture) return;

  const auto& field = RenderQueueField();
  const std::any value = field ? field->GetValue(*concrete) : std::any();
  // The pointer form of any_cast yields null instead of throwing, so a missing field and a value
  // of another type both end in the error below. The result points into value, which has to
  // outlive it.
  const auto* queue = std::any_cast<std::shared_ptr<RenderQueue>>(&value);
  if (queue == nullptr || !*queue) {
    tn::engine::Debug::LogError(
        fmt::format("[{}] Failed to bind the Built-in render texture.", tn::vector::RuntimeName));
    return;
  }
  (*queue)->UpdateTexture(texture);

  // With other graphics APIs, updating the queue's texture is all that happens; the recorded
  // buffer is left as it is.
  if (tn::engine::SystemInfo::Device().graphicsDeviceType != "Direct3D11") return;
  if (auto buffer = CommandBufferOf(renderer))
    RebuildDirect3D11CommandBuffer(renderer, buffer, texture);
}

void TNBuiltInVectorRenderPipelineHandler::RebuildDirect3D11CommandBuffer(
    IRenderer* renderer, const std::shared_ptr<CommandBuffer>& buffer,
    const std::shared_ptr<RenderTexture>& texture) {
  Camera* camera = m_RenderCamera.get();
  // The buffer is off the camera while it is rewritten. The render target is recorded first so
  // that the renderer's commands after it draw into the new texture. Without a camera the rebuilt
  // buffer waits for the next AttachAll.
  if (camera != nullptr) camera->RemoveCommandBuffer(m_CameraEvent, buffer);
  buffer->Clear();
  buffer->SetRenderTarget(texture);
  renderer->AddToCommandBuffer(*buffer, false);
  if (camera != nullptr) camera->AddCommandBuffer(m_CameraEvent, buffer);
}

tn::engine::Camera* TNBuiltInVectorRenderPipelineHandler::FindRenderCamera() {
  if (Camera* main = Camera::main(); IsUsable(main)) return main;
  const int count = Camera::allCamerasCount();
  if (count <= 0) return nullptr;
  // The array grows but does not shrink. After five cameras and then two, slots 2 to 4 may hold
  // old pointers, which is why the loop below stops at copied and not at the array's size.
  if (m_CameraBuffer.size() < static_cast<size_t>(count)) m_CameraBuffer.resize(count);
  const int copied = Camera::GetAllCameras(m_CameraBuffer);
  for (int i = 0; i < copied; ++i) {
    if (IsUsable(m_CameraBuffer[static_cast<size_t>(i)]))
      return m_CameraBuffer[static_cast<size_t>(i)];
  }
  return nullptr;
}

void TNBuiltInVectorRenderPipelineHandler::SetRenderCamera(Camera* camera) {
  Camera* previous = m_RenderCamera.get();
  // Returning early for the same camera keeps the buffers from being attached to it twice.
  if (camera == previous) return;
  // The reference reads as null once the camera is destroyed, so buffers are removed from a living
  // camera only.
  if (previous != nullptr) {
    for (const auto& [renderer, buffer] : m_CommandBuffers)
      previous->RemoveCommandBuffer(m_CameraEvent, buffer);
  }
  m_RenderCamera = camera;
  if (camera != nullptr) AttachAll(*camera);
}

void TNBuiltInVectorRenderPipelineHandler::AttachAll(Camera& camera) {
  for (const auto& [renderer, buffer] : m_CommandBuffers)
    camera.AddCommandBuffer(m_CameraEvent, buffer);
}

void TNBuiltInVectorRenderPipelineHandler::RefreshRenderCamera() {
  SetRenderCamera(FindRenderCamera());
}

void TNBuiltInVectorRenderPipelineHandler::HandleSceneLoaded() { RefreshRenderCamera(); }

void TNBuiltInVectorRenderPipelineHandler::OnEnable() {
  // The callback captures this, so the subscription must not outlive the handler; OnDisable drops
  // it.
  m_SceneLoadedSubscription = gameObject().engine().sceneLoaded.Subscribe(
      [this](tn::engine::Scene&, tn::engine::LoadSceneMode) { HandleSceneLoaded(); });
  RefreshRenderCamera();
}

void TNBuiltInVectorRenderPipelineHandler::LateUpdate() {
  // A usable camera is kept even when the main camera becomes usable later; the next scene load
  // chooses afresh.
  if (IsUsable(m_RenderCamera.get())) return;
  RefreshRenderCamera();
}

void TNBuiltInVectorRenderPipelineHandler::OnDisable() {
  // Only the subscription goes here. The buffers stay on the camera until Unregister or OnDestroy
  // removes them.
  gameObject().engine().sceneLoaded.Unsubscribe(m_SceneLoadedSubscription);
  m_SceneLoadedSubscription = 0;
}

void TNBuiltInVectorRenderPipelineHandler::OnDestroy() {
  // Set first, so that Register refuses new renderers from here on.
  m_IsDestroyed = true;
  m_CleanupRenderers.clear();
  // Unregister erases from m_CommandBuffers, which would invalidate a loop running over it, so the
  // renderers are copied out first.
  for (const auto& [renderer, buffer] : m_CommandBuffers) m_CleanupRenderers.push_back(renderer);
  for (IRenderer* renderer : m_CleanupRenderers) Unregister(renderer);
  m_CleanupRenderers.clear();
  TNVectorBuiltInRenderPipelineBootstrap::ClearIfCurrent(this);
}

}  // namespace TovaCommon
