#pragma once
// Members: the runtime's named fields, private ones included, looked up by declaring
// type and field name — the one way code outside the runtime reaches its internals.
// A lookup returns null when this runtime build has no such field, so callers must
// cope; values travel as std::any holding the field's exact type.
//
//   auto slot = Members::FindStaticField("tn::vector::RenderPipelineHandlers",
//                                        "s_CurrentHandler");
//   if (!slot) { /* a runtime without the slot */ }
//   slot->SetValue(std::any(static_cast<IRenderPipelineHandler*>(handler)));
//
//   auto queue = Members::FindInstanceField("tn::vector::Renderer", "m_RenderQueue");
//   std::any value = queue->GetValue(renderer);   // empty for another class's object
//
// The table is the runtime's own, loaded on first use. Unregister stands for a runtime
// build without a member; every new engine starts from the runtime's own table again.
// Thread safety: main thread only.

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

namespace tn::vector {

class FieldInfo {
 public:
  using Getter = std::function<std::any(const void* instance)>;
  // false when the value's type is not the field's
  using Setter = std::function<bool(void* instance, const std::any& value)>;

  // A static field (no instance type) or an instance field of objects of instanceType.
  FieldInfo(std::string declaringType, std::string name, const std::type_info* instanceType,
            Getter get, Setter set);

  const std::string& declaringType() const { return m_DeclaringType; }
  const std::string& name() const { return m_Name; }
  bool isStatic() const { return m_InstanceType == nullptr; }

  // Static fields.
  std::any GetValue() const;
  bool SetValue(const std::any& value) const;
  // Instance fields: empty when the object is not of the declaring class.
  template <typename T>
  std::any GetValue(const T& instance) const {
    if (m_InstanceType == nullptr || typeid(T) != *m_InstanceType) return {};
    return m_Get(&instance);
  }

 private:
  std::string m_DeclaringType;
  std::string m_Name;
  const std::type_info* m_InstanceType;
  Getter m_Get;
  Setter m_Set;
};

class Members {
 public:
  static std::shared_ptr<const FieldInfo> FindStaticField(std::string_view declaringType,
                                                          std::string_view name);
  static std::shared_ptr<const FieldInfo> FindInstanceField(std::string_view declaringType,
                                                            std::string_view name);
  // Adds or replaces a field.
  static void Register(std::shared_ptr<const FieldInfo> field);
  // Removes a field, as a runtime build without it would lack it.
  static void Unregister(std::string_view declaringType, std::string_view name);
};

}  // namespace tn::vector
