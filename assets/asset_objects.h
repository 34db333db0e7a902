#pragma once
// What a loaded asset becomes: raw bytes stay bytes, a shader variant collection is the
// engine's, a scene is the engine's SceneData, and an object template is a list of
// objects the engine can instantiate. Payload formats: assets/FORMAT.md.
//
//   if (auto* raw = handle.assetObject()->As<RawDataAsset>()) Use(raw->bytes());
//   GameObject& root = tmpl->Instantiate(Engine::Instance());

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assets/manifest.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "engine/scene.h"

namespace tn::assets {

class Asset {
 public:
  virtual ~Asset() = default;
  AssetKind kind() const { return m_Kind; }
  const std::string& location() const { return m_Location; }
  template <typename T>
  T* As() {
    return dynamic_cast<T*>(this);
  }

 protected:
  Asset(AssetKind kind, std::string location) : m_Kind(kind), m_Location(std::move(location)) {}

 private:
  AssetKind m_Kind;
  std::string m_Location;
};

// Bytes as they lie in their bundle: the asset holds the bundle's bytes rather than a copy,
// so the bundle's memory lives as long as the longest-held raw asset from it.
class RawDataAsset final : public Asset {
 public:
  RawDataAsset(std::string location, std::string bytes)
      : RawDataAsset(std::move(location), std::make_shared<const std::string>(std::move(bytes))) {}
  // bytes views a part of *source.
  RawDataAsset(std::string location, std::shared_ptr<const std::string> source,
               std::string_view bytes)
      : Asset(AssetKind::Raw, std::move(location)), m_Source(std::move(source)), m_Bytes(bytes) {}
  std::string_view bytes() const { return m_Bytes; }

 private:
  RawDataAsset(std::string location, const std::shared_ptr<const std::string>& source)
      : RawDataAsset(std::move(location), source, *source) {}
  std::shared_ptr<const std::string> m_Source;
  std::string_view m_Bytes;
};

class ShaderVariantsAsset final : public Asset {
 public:
  ShaderVariantsAsset(std::string location, engine::ShaderVariantCollection collection)
      : Asset(AssetKind::ShaderVariants, std::move(location)),
        m_Collection(std::move(collection)) {}
  engine::ShaderVariantCollection& collection() { return m_Collection; }

 private:
  engine::ShaderVariantCollection m_Collection;
};

struct TemplateObject {
  std::string name;
  std::vector<std::string> components;
  bool active = true;
  std::array<float, 3> position{0, 0, 0};
};

// Objects to create; a scene's are created by the engine's LoadScene, a template's by
// Instantiate.
struct ObjectListData {
  std::string name;
  std::vector<TemplateObject> objects;
  // Throws AssetError on malformed JSON.
  static ObjectListData Parse(std::string_view json, std::string_view location);
  engine::SceneData ToSceneData() const;
};

class SceneAsset final : public Asset {
 public:
  SceneAsset(std::string location, ObjectListData data)
      : Asset(AssetKind::Scene, std::move(location)), m_Data(std::move(data)) {}
  const ObjectListData& data() const { return m_Data; }

 private:
  ObjectListData m_Data;
};

class ObjectTemplate final : public Asset {
 public:
  ObjectTemplate(std::string location, ObjectListData data)
      : Asset(AssetKind::Template, std::move(location)), m_Data(std::move(data)) {}
  const ObjectListData& data() const { return m_Data; }
  // Creates the template's objects in the active scene, each with a Transform at its
  // position; returns the first (the root). An empty template yields one empty object
  // named after the template.
  engine::GameObject& Instantiate(engine::Engine& engine) const;

 private:
  ObjectListData m_Data;
};

// Decodes a bundle entry into its asset object; throws AssetError naming the location.
// With source (the bytes payload points into), a raw asset keeps those bytes instead of
// copying its payload.
std::shared_ptr<Asset> DecodeAsset(AssetKind kind, const std::string& location,
                                   std::string_view payload,
                                   std::shared_ptr<const std::string> source = nullptr);

}  // namespace tn::assets
