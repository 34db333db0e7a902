/*
 * Turns the payload of a bundle entry into a typed asset object. DecodeAsset picks the type by
 * kind; scenes and templates share one JSON parser, whose ObjectListData then goes either to the
 * engine as SceneData or through Instantiate, which creates the objects one by one. Malformed
 * payloads surface as AssetError with the location in the text, so a caller needs no other context
 * to report them.
 */
#include "assets/asset_objects.h"

#include <boost/json.hpp>

#include "assets/asset_error.h"
#include "assets/names.h"
#include "engine/json_parse.h"
#include "engine/log.h"

namespace tn::assets {

namespace json = boost::json;

// Stops at the first problem, so a caller gets a complete list or an exception. Keys it does not
// look up are ignored; a known key of the wrong type is refused. Only "objects" and each object's
// "name" are required.
ObjectListData ObjectListData::Parse(std::string_view text, std::string_view location) {
  const std::string where = "asset \"" + Printable(location) + "\": ";
  json::parse_options options;
  // The keys read here nest four deep: the root object, the objects array, one object, and its
  // components or position array.
  options.max_depth = 8;
  std::string error;
  json::value root = tn::json::ParseJsonText(text, options, error);
  if (!error.empty()) throw AssetError(where + error);
  if (!root.is_object()) throw AssetError(where + "not a JSON object");
  const json::object& o = root.get_object();
  ObjectListData data;
  if (const json::value* name = o.if_contains("name")) {
    if (!name->is_string()) throw AssetError(where + "\"name\" is not a string");
    data.name = std::string(name->get_string());
  }
  // A missing and an empty name are treated alike: both fall back to the location.
  if (data.name.empty()) data.name = std::string(location);
  const json::value* objects = o.if_contains("objects");
  if (!objects || !objects->is_array()) throw AssetError(where + "\"objects\" is not an array");
  for (const json::value& ov : objects->get_array()) {
    if (!ov.is_object()) throw AssetError(where + "an object is not a JSON object");
    const json::object& obj = ov.get_object();
    TemplateObject t;
    const json::value* name = obj.if_contains("name");
    if (!name || !name->is_string()) throw AssetError(where + "an object has no \"name\" string");
    t.name = std::string(name->get_string());
    if (const json::value* active = obj.if_contains("active")) {
      if (!active->is_bool())
        throw AssetError(where + "\"active\" of " + t.name + " is not a boolean");
      t.active = active->get_bool();
    }
    if (const json::value* comps = obj.if_contains("components")) {
      if (!comps->is_array())
        throw AssetError(where + "\"components\" of " + t.name + " is not an array");
      for (const json::value& c : comps->get_array()) {
        if (!c.is_string())
          throw AssetError(where + "a component of " + t.name + " is not a string");
        t.components.emplace_back(c.get_string());
      }
    }
    // Without this key the position stays at the origin, just as a missing "active" leaves the
    // object active.
    if (const json::value* pos = obj.if_contains("position")) {
      if (!pos->is_array() || pos->get_array().size() != 3) {
        throw AssetError(where + "\"position\" of " + t.name + " is not three numbers");
      }
      for (size_t i = 0; i < 3; ++i) {
        const json::value& n = pos->get_array()[i];
        if (!n.is_number())
          throw AssetError(where + "\"position\" of " + t.name + " is not three numbers");
        // Integers count as numbers too, so [1, 2.5, 0] is accepted; to_number converts whichever
        // form the parser stored.
        t.position[i] = static_cast<float>(n.to_number<double>());
      }
    }
    data.objects.push_back(std::move(t));
  }
  return data;
}

// Passes on name, components and active flag; the position is not part of what SceneData is given
// here.
engine::SceneData ObjectListData::ToSceneData() const {
  engine::SceneData scene;
  scene.name = name;
  for (const TemplateObject& t : objects) scene.objects.push_back({t.name, t.components, t.active});
  return scene;
}

engine::GameObject& ObjectTemplate::Instantiate(engine::Engine& engine) const {
  engine::GameObject* root = nullptr;
  auto create = [&engine](const TemplateObject& t) -> engine::GameObject& {
    engine::GameObject& go = engine.CreateObject(t.name);
    go.AddComponent<engine::Transform>().SetPosition(t.position[0], t.position[1], t.position[2]);
    for (const std::string& type : t.components) {
      // An unknown type costs only that component: the object and its remaining components are
      // still created.
      if (auto component = engine::ComponentTypes::Create(type)) {
        go.AddComponent(std::move(component));
      } else {
        engine::Debug::LogWarning("ObjectTemplate: unknown component type \"" + type + "\" in " +
                                  t.name);
      }
    }
    // Set after the components are attached, so an inactive object still receives all of them.
    go.SetActive(t.active);
    return go;
  };
  for (const TemplateObject& t : m_Data.objects) {
    engine::GameObject& go = create(t);
    if (!root) root = &go;
  }
  // Reached only when the list is empty; it guarantees that the reference returned below is valid.
  if (!root) root = &create(TemplateObject{m_Data.name, {}, true, {0, 0, 0}});
  return *root;
}

std::shared_ptr<Asset> DecodeAsset(AssetKind kind, const std::string& location,
                                   std::string_view payload,
                                   std::shared_ptr<const std::string> source) {
  switch (kind) {
    case AssetKind::Raw:
      // The payload must point into source here, because the asset keeps the view and shares
      // ownership of source. Without source the bytes are copied, and the payload may go away
      // after the call.
      if (source) return std::make_shared<RawDataAsset>(location, std::move(source), payload);
      return std::make_shared<RawDataAsset>(location, std::string(payload));
    case AssetKind::ShaderVariants:
      // Rethrown so that the message names the asset. The object list cases below need no such
      // wrapper, since Parse already puts the location in its errors.
      try {
        return std::make_shared<ShaderVariantsAsset>(
            location, engine::ShaderVariantCollection::FromJson(payload));
      } catch (const std::runtime_error& e) {
        throw AssetError("asset \"" + Printable(location) + "\": " + e.what());
      }
    case AssetKind::Scene:
      return std::make_shared<SceneAsset>(location, ObjectListData::Parse(payload, location));
    case AssetKind::Template:
      return std::make_shared<ObjectTemplate>(location, ObjectListData::Parse(payload, location));
  }
  throw AssetError("asset \"" + Printable(location) + "\": unknown kind");
}

}  // namespace tn::assets
