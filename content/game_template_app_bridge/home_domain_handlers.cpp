/*
 * Generates a handler class for each domain in a table and creates one instance of each. The
 * macros turn the table's rows into class openings, method overrides and class endings, and a
 * second pass over the same table makes the objects. Each handler notes the incoming call in the
 * inbox they all share; methods with a result then answer through Answer.
 */
#include "game_template_app_bridge/home_domain_handlers.h"

#include <type_traits>

#include "tovana/sdk.h"

namespace TovaCommon {
namespace {

using namespace Tovana::UnityBridge;  // NOLINT: the records and descriptors

void Note(HomeInbox& inbox, std::string_view wireName) {
  inbox.received.emplace_back(wireName);
  tn::engine::Debug::Log(std::string("HomePage: inbound ") + std::string(wireName));
}

// The answer of a method with a result: an empty record unless the home page keeps state
// for it.
template <typename Result, typename Params>
Result Answer(HomeInbox&, const Params&) {
  // Ignores the parameters and returns a value-initialised record.
  return Result{};
}
// Overload by types: the same result with empty parameters reads the flag, while the
// specialisation below sets it. Both must stand before the table is included, because the
// generated methods use them.
template <>
UnityBridgeDebugUnityConsoleVisibleResult Answer(HomeInbox& inbox, const UnityBridgeEmpty&) {
  return {.Visible = inbox.consoleVisible};
}
template <>
UnityBridgeDebugUnityConsoleVisibleResult Answer(
    HomeInbox& inbox, const UnityBridgeDebugUnityConsoleVisibleParams& params) {
  // Stored before answering, so after a call with Visible true, the read above also answers true.
  inbox.consoleVisible = params.Visible;
  return {.Visible = inbox.consoleVisible};
}

// clang-format off
#define TN_UNITY_DOMAIN(Domain)                                                         \
  class Home##Domain##Handler final : public Unity::UnityBridge##Domain##UnityApiBase { \
   public:                                                                              \
    explicit Home##Domain##Handler(std::shared_ptr<HomeInbox> inbox)                    \
        : m_Inbox(std::move(inbox)) {}
#define TN_UNITY_METHOD(Domain, handler, Descriptor, Params) \
    void handler(Params) override { Note(*m_Inbox, UnityBridgeMethods::Descriptor.Name); }
// A coroutine that takes its parameters by value, so its frame keeps them for as long as the body
// runs.
#define TN_UNITY_METHOD_RESULT(Domain, handler, Descriptor, Params, Result) \
    tn::engine::Task<Result> handler(Params params) override {              \
      Note(*m_Inbox, UnityBridgeMethods::Descriptor.Name);                  \
      co_return Answer<Result>(*m_Inbox, params);                           \
    }
// Closes the class that TN_UNITY_DOMAIN opened, so the method rows of a domain have to stand
// between the two.
#define TN_UNITY_DOMAIN_END(Domain)     \
   private:                             \
    std::shared_ptr<HomeInbox> m_Inbox; \
  };
// clang-format on
#include "bridge/unity/unity_bridge_unity_api_bases.def"

}  // namespace

std::vector<std::shared_ptr<UnityBridgeApiBase>> CreateHomeDomainHandlers(
    const std::shared_ptr<HomeInbox>& inbox) {
  std::vector<std::shared_ptr<UnityBridgeApiBase>> handlers;
// Handlers come out in the table's order, and each holds a shared reference that keeps the inbox
// alive.
#define TN_UNITY_DOMAIN(Domain) handlers.push_back(std::make_shared<Home##Domain##Handler>(inbox));
#include "bridge/unity/unity_bridge_unity_api_bases.def"
  return handlers;
}

}  // namespace TovaCommon
