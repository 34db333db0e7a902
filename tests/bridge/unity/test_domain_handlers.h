#pragma once
// Concrete handlers of all fifteen domain bases for the tests, one override per handler
// (generated from the domain table, so a handler the bases do not declare would not
// compile). Every handler tells the shared Recorder its name and the record it got; the
// Recorder decides what the handlers do: fail, answer later, or answer with a result
// read from JSON.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include <boost/json/value.hpp>

#include "bridge/records/record_json.h"
#include "bridge/unity/unity_bridge_unity_api_bases.h"
#include "bridge/unity_bridge_api_base.h"
#include "engine/failure.h"
#include "engine/task.h"

namespace tn::test {

// The helpers use the names of what they test as its own code does.
using namespace Tovana::UnityBridge;
using namespace Tovana::UnityBridge::Unity;

struct HandlerCall {
  std::string handler;
  std::string paramsType;     // demangled type of the record the handler received
  boost::json::value params;  // that record, written back
};

struct Recorder {
  std::vector<HandlerCall> calls;
  // Runs inside every handler before it answers (to make it fail).
  std::function<void()> action;
  // Handlers with result: wait a frame before answering.
  bool deferResult = false;
  // Handlers with result: return no task at all.
  bool returnNoTask = false;
  // Handlers with result: the result record, read from this JSON (default record if absent).
  std::map<std::string, boost::json::value> results;
  // Fails the deferred answer after its wait.
  std::function<void()> deferredAction;
  // The last result record a handler answered with: its demangled type, written back.
  std::string resultType;
  boost::json::value result;

  template <typename P>
  void Record(const char* handler, const P& params) {
    calls.push_back({handler, tn::engine::DemangledName(typeid(P)), RecordToJson(params)});
    if (action) action();
  }

  template <typename R>
  tn::engine::Task<R> Reply(const char* handler) {
    if (returnNoTask) return {};
    std::optional<boost::json::value> json;
    if (auto it = results.find(handler); it != results.end()) json = it->second;
    return Answer<R>(this, deferResult, std::move(json), deferredAction);
  }

  template <typename R>
  static tn::engine::Task<R> Answer(Recorder* self, bool defer,
                                    std::optional<boost::json::value> json,
                                    std::function<void()> afterWait) {
    if (defer) {
      co_await tn::engine::NextFrame();
      if (afterWait) afterWait();
    }
    R record = json ? RecordFromJson<R>(*json) : R{};
    self->resultType = tn::engine::DemangledName(typeid(R));
    self->result = RecordToJson(record);
    co_return record;
  }
};

#define TN_UNITY_DOMAIN(Domain)                                                  \
  class Test##Domain##Handler final : public UnityBridge##Domain##UnityApiBase { \
   public:                                                                       \
    explicit Test##Domain##Handler(Recorder& recorder) : m_Recorder(recorder) {} \
                                                                                 \
   private:                                                                      \
    Recorder& m_Recorder;                                                        \
                                                                                 \
   public:
#define TN_UNITY_METHOD(Domain, handler, Descriptor, Params) \
  void handler(Params params) override { m_Recorder.Record(#handler, params); }
#define TN_UNITY_METHOD_RESULT(Domain, handler, Descriptor, Params, Result) \
  tn::engine::Task<Result> handler(Params params) override {                \
    m_Recorder.Record(#handler, params);                                    \
    return m_Recorder.Reply<Result>(#handler);                              \
  }
#define TN_UNITY_DOMAIN_END(Domain) \
  }                                 \
  ;
#include "bridge/unity/unity_bridge_unity_api_bases.def"

// One handler object of every domain, in the order of the domain table.
inline std::vector<std::shared_ptr<UnityBridgeApiBase>> AllTestHandlers(Recorder& recorder) {
  std::vector<std::shared_ptr<UnityBridgeApiBase>> handlers;
#define TN_UNITY_DOMAIN(Domain) \
  handlers.push_back(std::make_shared<Test##Domain##Handler>(recorder));
#include "bridge/unity/unity_bridge_unity_api_bases.def"
  return handlers;
}

}  // namespace tn::test
