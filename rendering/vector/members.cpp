/*
 * Maps a declaring type and field name to a FieldInfo whose stored functions read or write the
 * real member. The first access through State fills the map from MemberTable; lookups, additions
 * and removals then work on that one map. Results are shared pointers, so a field that a caller
 * already holds goes on working after it is replaced or removed.
 */
#include "rendering/vector/members.h"

#include <map>
#include <utility>

#include "engine/process_wide.h"
#include "rendering/vector/render_pipeline_handler.h"
#include "rendering/vector/renderer.h"

namespace tn::vector {

FieldInfo::FieldInfo(std::string declaringType, std::string name,
                     const std::type_info* instanceType, Getter get, Setter set)
    : m_DeclaringType(std::move(declaringType)),
      m_Name(std::move(name)),
      m_InstanceType(instanceType),
      m_Get(std::move(get)),
      m_Set(std::move(set)) {}

std::any FieldInfo::GetValue() const { return isStatic() ? m_Get(nullptr) : std::any(); }

// False covers three cases: an instance field, a field without a setter, and a value whose type
// the setter rejects.
bool FieldInfo::SetValue(const std::any& value) const {
  return isStatic() && m_Set && m_Set(nullptr, value);
}

// The runtime's own member table: the one place that knows its private fields.
struct MemberTable {
  static void Load(std::map<std::pair<std::string, std::string>, std::shared_ptr<const FieldInfo>,
                            std::less<>>& fields) {
    auto add = [&](std::shared_ptr<const FieldInfo> field) {
      auto key = std::make_pair(field->declaringType(), field->name());
      fields[std::move(key)] = std::move(field);
    };
    add(std::make_shared<const FieldInfo>(
        RenderPipelineHandlers::TypeName, RenderPipelineHandlers::CurrentHandlerFieldName, nullptr,
        [](const void*) { return std::any(RenderPipelineHandlers::s_CurrentHandler()); },
        [](void*, const std::any& value) {
          // any_cast wants exactly IRenderPipelineHandler*. Null here means the wrong type; a
          // matching value that holds a null pointer is accepted and empties the slot.
          const auto* handler = std::any_cast<IRenderPipelineHandler*>(&value);
          if (handler == nullptr) return false;
          RenderPipelineHandlers::s_CurrentHandler() = *handler;
          return true;
        }));
    // Read-only, as the setter is null. The unchecked cast relies on FieldInfo::GetValue(instance)
    // having compared the object's type with Renderer first. The value returned shares the live
    // queue rather than copying its paths.
    add(std::make_shared<const FieldInfo>(
        Renderer::TypeName, Renderer::RenderQueueFieldName, &typeid(Renderer),
        [](const void* instance) {
          return std::any(static_cast<const Renderer*>(instance)->m_RenderQueue);
        },
        nullptr));
  }
};

namespace {
struct Registry {
  bool loaded = false;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<const FieldInfo>, std::less<>>
      fields;
};

Registry& State() {
  // Every new engine loads the runtime's own table afresh.
  static engine::ProcessWide<Registry> state(engine::ResetRank::Rendering);
  Registry& registry = state.Unguarded();
  // A flag and not an empty-map test, so that removing the last field through Unregister does not
  // bring the table back.
  if (!registry.loaded) {
    registry.loaded = true;
    MemberTable::Load(registry.fields);
  }
  return registry;
}

std::shared_ptr<const FieldInfo> Find(std::string_view declaringType, std::string_view name,
                                      bool isStatic) {
  auto& fields = State().fields;
  const auto it = fields.find(std::make_pair(std::string(declaringType), std::string(name)));
  // A field of the other kind counts as not found, so a static lookup cannot return a field that
  // needs an object.
  if (it == fields.end() || it->second->isStatic() != isStatic) return nullptr;
  return it->second;
}
}  // namespace

std::shared_ptr<const FieldInfo> Members::FindStaticField(std::string_view declaringType,
                                                          std::string_view name) {
  return Find(declaringType, name, true);
}

std::shared_ptr<const FieldInfo> Members::FindInstanceField(std::string_view declaringType,
                                                            std::string_view name) {
  return Find(declaringType, name, false);
}

void Members::Register(std::shared_ptr<const FieldInfo> field) {
  if (!field) return;
  // The key copies both names before field is moved from.
  auto key = std::make_pair(field->declaringType(), field->name());
  State().fields[std::move(key)] = std::move(field);
}

void Members::Unregister(std::string_view declaringType, std::string_view name) {
  auto& fields = State().fields;
  const auto it = fields.find(std::make_pair(std::string(declaringType), std::string(name)));
  if (it != fields.end()) fields.erase(it);
}

}  // namespace tn::vector
