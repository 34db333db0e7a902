/*
 * Turns an assembly definition into a read-only lookup structure. The Assembly constructor checks
 * the table entry by entry, gathers a type's methods, builds the type and indexes it by full name,
 * so that GetType followed by GetMethod reaches a callable function. Type names, method names and
 * component entries are viewed in place rather than copied, so the definition's text and component
 * array must outlive the Assembly.
 */
#include "coderuntime/assembly.h"

#include <fmt/format.h>

#include "coderuntime/assembly_load_error.h"

namespace tn::code {
namespace {

bool IsBlank(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

Type::Type(const Assembly& assembly, std::string_view fullName, std::vector<Method> methods,
           PreJitHook preJit)
    : m_Assembly(&assembly),
      m_FullName(fullName),
      m_Methods(std::move(methods)),
      m_PreJit(preJit) {}

const Method* Type::GetMethod(std::string_view name) const {
  // Types have a handful of static methods: a scan beats a map.
  for (const Method& method : m_Methods) {
    if (method.name() == name) return &method;
  }
  return nullptr;
}

// A null simple name becomes "" first, since a std::string must not be built from null; the body
// then refuses it. A throw anywhere here discards the whole object, so callers get a complete
// assembly or none.
Assembly::Assembly(const AssemblyDefinition& definition, Origin origin)
    : m_SimpleName(IsBlank(definition.simpleName) ? "" : definition.simpleName),
      m_Origin(origin),
      m_Components(definition.components) {
  if (m_SimpleName.empty()) throw AssemblyLoadError("Assembly table has no simple name");
  m_Types.reserve(definition.types.size());
  for (const TypeDefinition& type : definition.types) {
    if (IsBlank(type.fullName)) {
      throw AssemblyLoadError(fmt::format("Assembly {} has a type without a name", m_SimpleName));
    }
    std::vector<Method> methods;
    methods.reserve(type.methods.size());
    for (const MethodDefinition& method : type.methods) {
      if (IsBlank(method.name) || method.function == nullptr) {
        throw AssemblyLoadError(
            fmt::format("Assembly {}: type {} has a method without a name or "
                        "body",
                        m_SimpleName, type.fullName));
      }
      // Compares text, not pointers: for Start, Stop, Start the third entry matches the first and
      // the load fails.
      for (const Method& earlier : methods) {
        if (earlier.name() == method.name) {
          throw AssemblyLoadError(fmt::format("Assembly {}: type {} declares method {} twice",
                                              m_SimpleName, type.fullName, method.name));
        }
      }
      methods.emplace_back(method.name, method.function);
    }
    // Each Type sits in its own allocation, so pointers handed out by GetType stay put. It keeps
    // the address of this Assembly, which cannot be copied or moved.
    auto& added = m_Types.emplace_back(
        std::make_unique<Type>(*this, type.fullName, std::move(methods), type.preJit));
    if (!m_TypesByName.emplace(added->fullName(), added.get()).second) {
      throw AssemblyLoadError(
          fmt::format("Assembly {} declares type {} twice", m_SimpleName, type.fullName));
    }
  }
  for (const ComponentDefinition& component : m_Components) {
    if (IsBlank(component.typeName) || component.create == nullptr) {
      throw AssemblyLoadError(
          fmt::format("Assembly {} has a component type without a name or factory", m_SimpleName));
    }
  }
}

const Type* Assembly::GetType(std::string_view fullName) const {
  const auto found = m_TypesByName.find(fullName);
  return found == m_TypesByName.end() ? nullptr : found->second;
}

}  // namespace tn::code
