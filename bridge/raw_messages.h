#pragma once
// The messages the module sends with members it writes itself ("system.unityLifecycle"
// and its phases, "system.setPref", "logging.write", the versions of
// "config.setResourceVersion"), declared once in registry/unity_bridge_raw_messages.def:
// a record per message shape, with its method and phase. The senders write them from
// here, and the host bindings are generated from the same table.
//
//   UnityBridge::TrySendRaw(RawMessages::MethodOf<UnityBridgeLifecycleLogoProgress>().Name,
//                           RawMessages::ParamsOf(UnityBridgeLifecycleLogoProgress{0.5}));

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/mp11/algorithm.hpp>

#include "bridge/records/record_json.h"
#include "bridge/records/record_types.h"
#include "bridge/registry/unity_bridge_methods.h"
#include "bridge/wire_names.h"
#include "engine/json_writer.h"

namespace Tovana::UnityBridge::RawMessages {

template <typename T>
struct Traits;

#define TN_RAW_MESSAGE_TRAITS_(Name, Descriptor, Phase)      \
  template <>                                                \
  struct Traits<Name> {                                      \
    static constexpr const UnityBridgeMethodInfo& Method() { \
      return UnityBridgeMethods::Descriptor;                 \
    }                                                        \
    static constexpr std::string_view PhaseName = Phase;     \
  };
#define TN_RAW_MESSAGE(Name, Descriptor, Phase, fields) \
  TN_RECORD_DEFINE_(Name, fields)                       \
  TN_RAW_MESSAGE_TRAITS_(Name, Descriptor, Phase)
#define TN_RAW_MESSAGE_BARE(Name, Descriptor, Phase) \
  TN_EMPTY_RECORD_DEFINE_(Name)                      \
  TN_RAW_MESSAGE_TRAITS_(Name, Descriptor, Phase)
#include "bridge/registry/unity_bridge_raw_messages.def"
#undef TN_RAW_MESSAGE_TRAITS_

// The method the message travels as.
template <typename T>
constexpr const UnityBridgeMethodInfo& MethodOf() {
  return Traits<T>::Method();
}

// The key of member I, for senders that write the members' text themselves.
template <typename T, std::size_t I>
constexpr std::string_view MemberKey() {
  return RecordJsonDetail::FieldKey<boost::mp11::mp_at_c<RecordJsonDetail::Members<T>, I>>::Value;
}

// The params object: "phase" first when the message has one, then every member in order.
template <typename T>
boost::json::object ParamsOf(const T& message) {
  boost::json::object params;
  params.reserve(RecordJsonDetail::FieldTable<T>::Count + 1);
  if constexpr (!Traits<T>::PhaseName.empty()) params.emplace("phase", Traits<T>::PhaseName);
  boost::json::value fields = RecordToJson(message);
  for (auto& member : fields.get_object()) params.emplace(member.key(), std::move(member.value()));
  return params;
}

// The same params as compact JSON text appended to out, written from the record without
// a DOM: the text tn::json::Serialize gives for ParamsOf(message).
template <typename T>
void AppendParams(std::string& out, const T& message) {
  if constexpr (Traits<T>::PhaseName.empty()) {
    AppendRecordJson(out, message);
  } else {
    out.append(R"({"phase":)");
    tn::json::AppendString(out, Traits<T>::PhaseName);
    // The record's own object follows: its brace goes, its members join the phase.
    const size_t record = out.size();
    AppendRecordJson(out, message);
    if (out.size() == record + 2) {
      out.erase(record, 1);  // no members: "{}" leaves its closing brace
    } else {
      out[record] = ',';
    }
  }
}

}  // namespace Tovana::UnityBridge::RawMessages
