/*
 * Expands one domain list twice, so that the checks and the tables come from the same source. The
 * first pass yields only static_asserts that compare wire names and record types with the
 * registry. The second gives the domain bases a constant method table and a constructor that
 * copies the names out of that table, so the names a base reports and the names it dispatches
 * cannot differ. The macros are not undefined between the passes here, which leaves that cleanup
 * to the .def.
 */
#include "bridge/unity/unity_bridge_unity_api_bases.h"

#include <type_traits>

#include "bridge/registry/unity_bridge_methods.h"

namespace Tovana::UnityBridge::Unity {

namespace {

// The handler of a method is named after the part of its wire name after the first dot.
constexpr bool IsHandlerOf(std::string_view wireName, std::string_view handler) {
  // Cuts at the first dot only: "a.b" belongs to handler b, while "a.b.c" leaves "b.c", which no
  // C++ identifier can equal, so the build stops.
  const size_t dot = wireName.find('.');
  return dot != std::string_view::npos && wireName.substr(dot + 1) == handler;
}

template <typename Descriptor, typename P, typename R>
constexpr bool HasRecords() {
  using D = std::remove_cvref_t<Descriptor>;
  // Both types must match exactly; a convertible or derived record is refused too.
  return std::is_same_v<typename D::Params, P> && std::is_same_v<typename D::Result, R>;
}

// Copies the views into owned strings because SupportedMethods returns a vector of std::string by
// reference.
std::vector<std::string> NamesOf(std::span<const UnityMethodEntry> entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const UnityMethodEntry& e : entries) names.emplace_back(e.Name);
  return names;
}

}  // namespace

// Compile-time checks that the domain table and the registry agree.
#define TN_UNITY_METHOD(Domain, handler, Descriptor, Params)                                      \
  static_assert(IsHandlerOf(UnityBridgeMethods::Descriptor.Name, #handler),                       \
                #Descriptor " is not handled by " #handler);                                      \
  static_assert(HasRecords<decltype(UnityBridgeMethods::Descriptor), Params, UnityBridgeEmpty>(), \
                #Descriptor " has other records");
// Here the Result record comes from the list, whereas a method without result must be registered
// with UnityBridgeEmpty.
#define TN_UNITY_METHOD_RESULT(Domain, handler, Descriptor, Params, Result)             \
  static_assert(IsHandlerOf(UnityBridgeMethods::Descriptor.Name, #handler),             \
                #Descriptor " is not handled by " #handler);                            \
  static_assert(HasRecords<decltype(UnityBridgeMethods::Descriptor), Params, Result>(), \
                #Descriptor " has other records");
#include "bridge/unity/unity_bridge_unity_api_bases.def"

// Each base's method table, in list order, and its constructor that lists the names.
#define TN_UNITY_DOMAIN(Domain)                                                    \
  std::span<const UnityMethodEntry> UnityBridge##Domain##UnityApiBase::Methods() { \
    using Base = UnityBridge##Domain##UnityApiBase;                                \
    static constexpr UnityMethodEntry entries[] = {
// The handler is a template argument, so an entry gets an invoker of its own; calling through the
// pointer to the pure virtual still reaches the override.
#define TN_UNITY_METHOD(Domain, handler, Descriptor, Params) \
  {UnityBridgeMethods::Descriptor.Name, &detail::InvokeWithoutResult<Base, Params, &Base::handler>},
#define TN_UNITY_METHOD_RESULT(Domain, handler, Descriptor, Params, Result) \
  {UnityBridgeMethods::Descriptor.Name,                                     \
   &detail::InvokeWithResult<Base, Params, Result, &Base::handler>},
// The span stays valid after Methods returns because the entries are static.
#define TN_UNITY_DOMAIN_END(Domain)                                      \
  }                                                                      \
  ;                                                                      \
  return entries;                                                        \
  }                                                                      \
  UnityBridge##Domain##UnityApiBase::UnityBridge##Domain##UnityApiBase() \
      : m_SupportedMethods(NamesOf(Methods())) {}
#include "bridge/unity/unity_bridge_unity_api_bases.def"

}  // namespace Tovana::UnityBridge::Unity
