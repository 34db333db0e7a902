#pragma once
// Assemblies, their types and their public static methods, as the code runtime knows them.
//
// An Assembly is either one of the module's own (ahead-of-time) assemblies, described by
// the module itself, or a hot-update assembly loaded from bytes (see Runtime). Lookups
// never fail: a missing type or method is null.
//
//   const Type* type = assembly.GetType("TovaCommon.NewGameHomeOfflineBundlePrefetch");
//   if (const Method* start = type ? type->GetMethod("Start") : nullptr) start->Invoke();
//
// Assemblies live for the life of the process, so these pointers never dangle.
// Thread safety: immutable once loaded; any thread.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tovana/assembly.h"

namespace tn::code {

class Assembly;

class Method {
 public:
  Method(std::string_view name, StaticMethod function) : m_Name(name), m_Function(function) {}
  std::string_view name() const { return m_Name; }
  // Calls the method without arguments; its failures reach the caller.
  void Invoke() const { m_Function(); }

 private:
  std::string_view m_Name;
  StaticMethod m_Function;
};

class Type {
 public:
  Type(const Assembly& assembly, std::string_view fullName, std::vector<Method> methods,
       PreJitHook preJit);
  std::string_view fullName() const { return m_FullName; }
  const Assembly& assembly() const { return *m_Assembly; }
  // The public static method with this exact name, or null.
  const Method* GetMethod(std::string_view name) const;
  const std::vector<Method>& methods() const { return m_Methods; }
  PreJitHook preJitHook() const { return m_PreJit; }

 private:
  const Assembly* m_Assembly;
  std::string_view m_FullName;
  std::vector<Method> m_Methods;
  PreJitHook m_PreJit;
};

class Assembly {
 public:
  enum class Origin { AheadOfTime, HotUpdate };

  // Builds the assembly from its definition. Throws AssemblyLoadError for a definition
  // that is not well formed (missing names, duplicate types or methods).
  Assembly(const AssemblyDefinition& definition, Origin origin);
  Assembly(const Assembly&) = delete;
  Assembly& operator=(const Assembly&) = delete;

  const std::string& simpleName() const { return m_SimpleName; }
  Origin origin() const { return m_Origin; }
  // The type with this full name (ordinal comparison), or null.
  const Type* GetType(std::string_view fullName) const;
  const std::vector<std::unique_ptr<Type>>& types() const { return m_Types; }
  std::span<const ComponentDefinition> components() const { return m_Components; }

 private:
  std::string m_SimpleName;
  Origin m_Origin;
  std::vector<std::unique_ptr<Type>> m_Types;
  std::unordered_map<std::string_view, const Type*> m_TypesByName;
  std::span<const ComponentDefinition> m_Components;
};

}  // namespace tn::code
