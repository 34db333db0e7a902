/*
 * Keeps rendering state as plain data and turns shader variants into hashes. Cameras enter a
 * process-wide list on construction and leave it on destruction; lookups walk that list, and a
 * second process-wide slot holds the render pipeline asset. Both are read without a lock, so their
 * callers must share one thread. Shader collections go from JSON text to a list of variants, then
 * to one hash per variant, appended in list order so that warming can stop and resume.
 */
#include "engine/render.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <boost/json.hpp>

#include "engine/json_parse.h"
#include "engine/process_wide.h"

namespace tn::engine {

// Counts only the step from not created to created: Create, Create, Release, Create leaves the
// count at 2. A size of zero or less returns false before any state changes.
bool RenderTexture::Create() {
  if (m_Width <= 0 || m_Height <= 0) return false;
  if (!m_Created) ++m_CreateCount;
  m_Created = true;
  return true;
}

void CommandBuffer::Clear() {
  m_Commands.clear();
  m_Target.reset();
}

void CommandBuffer::SetRenderTarget(std::shared_ptr<RenderTexture> target) {
  // The buffer shares ownership of the target until Clear or the next call. The recorded text
  // copies the name as it is now, so a later SetName on the texture does not alter it.
  m_Target = std::move(target);
  m_Commands.push_back("SetRenderTarget " + (m_Target ? m_Target->name() : std::string("none")));
}

void CommandBuffer::Dispose() {
  Clear();
  m_Disposed = true;
}

namespace {
// Main thread only. Never freed, so a camera destroyed during exit still finds it.
std::vector<Camera*>& CameraRegistry() {
  // The list holds plain pointers and owns no camera. A reset swaps in an empty list.
  static ProcessWide<std::vector<Camera*>> cameras(ResetRank::Engine);
  return cameras.Unguarded();
}
}  // namespace

Camera::Camera() { CameraRegistry().push_back(this); }

// Erasing keeps the others in creation order, and does nothing if a reset has already emptied the
// list.
Camera::~Camera() { std::erase(CameraRegistry(), this); }

Camera* Camera::main() {
  for (Camera* camera : CameraRegistry()) {
    if (camera->m_IsMain && camera->isActiveAndEnabled()) return camera;
  }
  return nullptr;
}

// This is the live list, not a copy: creating or destroying a camera while iterating over it
// invalidates the iterators.
const std::vector<Camera*>& Camera::allCameras() { return CameraRegistry(); }

int Camera::GetAllCameras(std::span<Camera*> cameras) {
  const std::vector<Camera*>& all = CameraRegistry();
  // With five cameras and room for three, the first three are copied and 3 is returned; with room
  // to spare, the slots past the count keep their old contents.
  const size_t count = std::min(all.size(), cameras.size());
  std::copy_n(all.begin(), count, cameras.begin());
  return static_cast<int>(count);
}

// A null buffer is ignored. Attaching the same buffer twice at one event stores two entries, which
// GetCommandBuffers returns twice.
void Camera::AddCommandBuffer(CameraEvent event, std::shared_ptr<CommandBuffer> buffer) {
  if (buffer) m_Buffers.emplace_back(event, std::move(buffer));
}

void Camera::RemoveCommandBuffer(CameraEvent event, const std::shared_ptr<CommandBuffer>& buffer) {
  // Buffers match by pointer, so another buffer with the same name stays attached.
  std::erase_if(m_Buffers,
                [&](const auto& entry) { return entry.first == event && entry.second == buffer; });
}

std::vector<std::shared_ptr<CommandBuffer>> Camera::GetCommandBuffers(CameraEvent event) const {
  std::vector<std::shared_ptr<CommandBuffer>> out;
  for (const auto& [e, buffer] : m_Buffers) {
    if (e == event) out.push_back(buffer);
  }
  return out;
}

namespace {
std::shared_ptr<const RenderPipelineAsset>& CurrentRenderPipeline() {
  static ProcessWide<std::shared_ptr<const RenderPipelineAsset>> asset(ResetRank::Engine);
  return asset.Unguarded();
}
}  // namespace

// The reference is to the slot itself and shows later changes; copy the pointer to keep an asset
// alive across SetRenderPipeline.
const std::shared_ptr<const RenderPipelineAsset>& GraphicsSettings::currentRenderPipeline() {
  return CurrentRenderPipeline();
}

void GraphicsSettings::SetRenderPipeline(std::shared_ptr<const RenderPipelineAsset> asset) {
  CurrentRenderPipeline() = std::move(asset);
}

ShaderVariantCollection::ShaderVariantCollection(std::string name,
                                                 std::vector<ShaderVariant> variants)
    : m_Name(std::move(name)), m_Variants(std::move(variants)) {}

namespace {
const boost::json::value& Member(const boost::json::object& o, std::string_view key,
                                 boost::json::kind kind, std::string_view what) {
  const boost::json::value* v = o.if_contains(key);
  // The kind must match exactly. The returned reference points into the object, which must outlive
  // it.
  if (!v || v->kind() != kind) {
    throw std::runtime_error("shader variant collection: " + std::string(what) + " must have a " +
                             std::string(key) + " of the right type");
  }
  return *v;
}

std::string OptionalString(const boost::json::object& o, std::string_view key) {
  const boost::json::value* v = o.if_contains(key);
  // A missing member gives an empty string, but an explicit JSON null throws.
  if (!v) return {};
  if (!v->is_string()) {
    throw std::runtime_error("shader variant collection: " + std::string(key) +
                             " must be a string");
  }
  return std::string(v->get_string());
}
}  // namespace

ShaderVariantCollection ShaderVariantCollection::FromJson(std::string_view json) {
  boost::json::parse_options options;
  // The members read here nest four deep (collection, variants, variant, keywords), so 16 leaves
  // room for extra members, which are ignored.
  options.max_depth = 16;
  std::string error;
  boost::json::value root = tn::json::ParseJsonText(json, options, error);
  if (!error.empty()) throw std::runtime_error("shader variant collection: " + error);
  if (!root.is_object()) throw std::runtime_error("shader variant collection: not a JSON object");
  const auto& o = root.get_object();
  std::string name = OptionalString(o, "name");
  std::vector<ShaderVariant> variants;
  for (const auto& item :
       Member(o, "variants", boost::json::kind::array, "the collection").get_array()) {
    if (!item.is_object())
      throw std::runtime_error("shader variant collection: a variant is not an object");
    const auto& vo = item.get_object();
    ShaderVariant variant;
    variant.shader =
        std::string(Member(vo, "shader", boost::json::kind::string, "a variant").get_string());
    variant.pass = OptionalString(vo, "pass");
    variant.source = OptionalString(vo, "source");
    if (const auto* kw = vo.if_contains("keywords")) {
      if (!kw->is_array())
        throw std::runtime_error("shader variant collection: keywords must be an array");
      for (const auto& k : kw->get_array()) {
        if (!k.is_string())
          throw std::runtime_error("shader variant collection: a keyword is not a string");
        variant.keywords.emplace_back(k.get_string());
      }
    }
    variants.push_back(std::move(variant));
  }
  return ShaderVariantCollection(std::move(name), std::move(variants));
}

uint64_t ShaderVariantCollection::Compile(const ShaderVariant& variant) {
  // FNV-1a over the token stream: identifiers and numbers as whole tokens, every other
  // non-space character as its own token, so the work is linear in the source.
  uint64_t hash = 1469598103934665603ull;
  auto fold = [&hash](std::string_view token) {
    for (unsigned char c : token) {
      hash ^= c;
      hash *= 1099511628211ull;
    }
    // Ends each token, so that "ab" then "c" feeds different bytes from "a" then "bc".
    hash ^= 0xff;
    hash *= 1099511628211ull;
  };
  fold(variant.shader);
  fold(variant.pass);
  // Sorts a copy, as the variant is const; duplicate keywords still count.
  std::vector<std::string> keywords = variant.keywords;
  std::sort(keywords.begin(), keywords.end());  // keyword order does not change a variant
  for (const auto& k : keywords) fold(k);
  const std::string& s = variant.source;
  size_t i = 0;
  while (i < s.size()) {
    // The character functions need a non-negative value, and plain char may be signed.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (std::isalnum(c) || c == '_') {
      // Takes the longest run: "x1 += 2" folds as x1, +, = and 2. Extra spaces change nothing, but
      // a space inside a name splits it in two.
      size_t j = i;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      fold(std::string_view(s).substr(i, j - i));
      i = j;
    } else {
      fold(std::string_view(s).substr(i, 1));
      ++i;
    }
  }
  // Zero is kept for "not yet warm" in programHash.
  return hash == 0 ? 1 : hash;
}

void ShaderVariantCollection::WarmUp() {
  // The number of hashes is also the index of the next variant, so this continues after a partial
  // warm-up.
  while (m_Programs.size() < m_Variants.size())
    m_Programs.push_back(Compile(m_Variants[m_Programs.size()]));
}

bool ShaderVariantCollection::WarmUpProgressively(int maxVariants) {
  // Ten variants in steps of 4 reach 4, 8, then 10, and the third call returns true. A limit of
  // zero or less compiles nothing and just reports the state.
  for (int n = 0; n < maxVariants && m_Programs.size() < m_Variants.size(); ++n) {
    m_Programs.push_back(Compile(m_Variants[m_Programs.size()]));
  }
  return isWarmedUp();
}

uint64_t ShaderVariantCollection::programHash(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_Programs.size()) return 0;
  return m_Programs[static_cast<size_t>(index)];
}

}  // namespace tn::engine
