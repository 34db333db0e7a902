#pragma once
// Rendering objects as plain state: cameras, command buffers, render textures, shader
// variant collections and object positions. Nothing draws pixels; what matters is the
// state the module reads and changes, and (for shader variants) that warming does real,
// measurable work.
//
//   GameObject& go = engine.CreateObject("Main Camera");
//   Camera& camera = go.AddComponent<Camera>();
//   camera.SetMainCamera(true);
//   auto buffer = std::make_shared<CommandBuffer>("VectorRenderPass");
//   camera.AddCommandBuffer(CameraEvent::AfterEverything, buffer);
//
//   ShaderVariantCollection svc = ShaderVariantCollection::FromJson(text);
//   while (!svc.WarmUpProgressively(4)) co_await NextFrame();
//
// Thread safety: main thread only (ShaderVariantCollection may be built on any thread).

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object.h"

namespace tn::engine {

// An object's world position (objects have no hierarchy here).
class Transform : public Component {
 public:
  const std::array<float, 3>& position() const { return m_Position; }
  void SetPosition(float x, float y, float z) { m_Position = {x, y, z}; }

 private:
  std::array<float, 3> m_Position{0, 0, 0};
};

enum class RenderTextureFormat { ARGB32, BGRA32 };

class RenderTexture {
 public:
  RenderTexture(int width, int height, RenderTextureFormat format = RenderTextureFormat::ARGB32)
      : m_Width(width), m_Height(height), m_Format(format) {}
  const std::string& name() const { return m_Name; }
  RenderTextureFormat format() const { return m_Format; }
  void SetName(std::string name) { m_Name = std::move(name); }
  int width() const { return m_Width; }
  int height() const { return m_Height; }
  // Size changes take effect at the next Create.
  void SetWidth(int width) { m_Width = width; }
  void SetHeight(int height) { m_Height = height; }
  // Allocates GPU memory (here: marks it created); true when created.
  bool Create();
  void Release() { m_Created = false; }
  bool IsCreated() const { return m_Created; }
  int createCount() const { return m_CreateCount; }

 private:
  std::string m_Name;
  int m_Width;
  int m_Height;
  RenderTextureFormat m_Format;
  bool m_Created = false;
  int m_CreateCount = 0;
};

// A recorded list of drawing commands, kept as texts for inspection.
class CommandBuffer {
 public:
  explicit CommandBuffer(std::string name = {}) : m_Name(std::move(name)) {}
  const std::string& name() const { return m_Name; }
  void SetName(std::string name) { m_Name = std::move(name); }
  void Clear();
  void SetRenderTarget(std::shared_ptr<RenderTexture> target);
  const std::shared_ptr<RenderTexture>& renderTarget() const { return m_Target; }
  void Record(std::string command) { m_Commands.push_back(std::move(command)); }
  const std::vector<std::string>& commands() const { return m_Commands; }
  bool disposed() const { return m_Disposed; }
  void Dispose();

 private:
  std::string m_Name;
  std::shared_ptr<RenderTexture> m_Target;
  std::vector<std::string> m_Commands;
  bool m_Disposed = false;
};

enum class CameraEvent { BeforeEverything, AfterForwardOpaque, AfterEverything };

// A camera component. Cameras register themselves while they exist, in creation order.
class Camera : public Component {
 public:
  Camera();
  ~Camera() override;

  // The first camera marked as main that is active and enabled, or null.
  static Camera* main();
  // Every live camera, in creation order.
  static const std::vector<Camera*>& allCameras();
  static int allCamerasCount() { return static_cast<int>(allCameras().size()); }
  // Copies the live cameras, in creation order, into the front of cameras (as many as fit)
  // without allocating; returns how many it copied.
  static int GetAllCameras(std::span<Camera*> cameras);

  bool isMainCamera() const { return m_IsMain; }
  void SetMainCamera(bool isMain) { m_IsMain = isMain; }

  void AddCommandBuffer(CameraEvent event, std::shared_ptr<CommandBuffer> buffer);
  // Removes every attachment of the buffer at the event; no-op when absent.
  void RemoveCommandBuffer(CameraEvent event, const std::shared_ptr<CommandBuffer>& buffer);
  std::vector<std::shared_ptr<CommandBuffer>> GetCommandBuffers(CameraEvent event) const;
  int commandBufferCount() const { return static_cast<int>(m_Buffers.size()); }

 private:
  bool m_IsMain = false;
  std::vector<std::pair<CameraEvent, std::shared_ptr<CommandBuffer>>> m_Buffers;
};

// A scriptable render pipeline's settings. Only its presence matters to the module:
// code written for the built-in pipeline steps aside while one is set.
class RenderPipelineAsset {
 public:
  explicit RenderPipelineAsset(std::string name) : m_Name(std::move(name)) {}
  const std::string& name() const { return m_Name; }

 private:
  std::string m_Name;
};

// The engine's graphics settings: the render-pipeline asset in use. Unset (the built-in
// pipeline) until the embedding or a test sets one; back to unset with every new engine.
class GraphicsSettings {
 public:
  static const std::shared_ptr<const RenderPipelineAsset>& currentRenderPipeline();
  static void SetRenderPipeline(std::shared_ptr<const RenderPipelineAsset> asset);
};

struct ShaderVariant {
  std::string shader;
  std::string pass;
  std::vector<std::string> keywords;
  std::string source;
};

// A set of shader variants to compile before first use. Warming a variant tokenises its
// source and folds the tokens and keywords into a program hash, so the cost follows the
// source size, as a real compile's does.
class ShaderVariantCollection {
 public:
  ShaderVariantCollection() = default;
  ShaderVariantCollection(std::string name, std::vector<ShaderVariant> variants);
  // Parses the collection's JSON (see assets/FORMAT.md); throws std::runtime_error with
  // a clear text on malformed input.
  static ShaderVariantCollection FromJson(std::string_view json);

  const std::string& name() const { return m_Name; }
  int variantCount() const { return static_cast<int>(m_Variants.size()); }
  int warmedVariantCount() const { return static_cast<int>(m_Programs.size()); }
  bool isWarmedUp() const { return m_Programs.size() == m_Variants.size(); }
  // Compiles every variant not yet warm.
  void WarmUp();
  // Compiles at most maxVariants further variants; true once all are warm.
  bool WarmUpProgressively(int maxVariants);
  // Program hash of a warmed variant (index in the collection), 0 when not yet warm.
  uint64_t programHash(int index) const;
  const std::vector<ShaderVariant>& variants() const { return m_Variants; }

  static uint64_t Compile(const ShaderVariant& variant);

 private:
  std::string m_Name;
  std::vector<ShaderVariant> m_Variants;
  std::vector<uint64_t> m_Programs;  // one per warmed variant, in order
};

}  // namespace tn::engine
