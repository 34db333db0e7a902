// Feeds arbitrary bytes to the bridge's inbound entry. The first byte picks the setting:
// bit 0 attaches a host (else none is attached), bit 1 opens a pending request first so
// that responses can find one, bit 2 makes the host wait a frame before every answer.
// The rest is the envelope text. One frame runs after each input so that waiting
// requests, slow handlers and buffer replays move on.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "bridge/bridge_observer.h"
#include "bridge/unity_bridge.h"
#include "diagnostics/diagnostics_bridge_observer.h"
#include "engine/engine.h"

namespace {

namespace json = boost::json;
using namespace Tovana::UnityBridge;
using tn::engine::Task;

// Answers by the method's first letter: 'e' a bridge error, 'x' another failure, 'w' after
// a frame, anything else at once with a copy of the params (after a frame too when told to
// wait always). An answer after a frame carries the method it was given, read after the
// wait, so a method view that does not live as long as the host's task is caught.
class FuzzHost : public IUnityBridgeHost {
 public:
  Task<json::value> HandleUnityBridgeMethod(std::string_view method,
                                            const json::value* parameters) override {
    const char first = method.empty() ? '\0' : method.front();
    if (first == 'e') throw UnityBridgeException("method_not_found", "fuzz");
    if (first == 'x') throw std::runtime_error("fuzz");
    json::value copy = parameters ? json::value(*parameters) : json::value();
    if (first == 'w' || waitAlways) {
      co_await tn::engine::NextFrame();
      co_return json::object{{"method", json::string(method)}, {"params", std::move(copy)}};
    }
    co_return copy;
  }
  bool waitAlways = false;
};

struct FuzzWorld {
  FuzzWorld() {
    tn::engine::EngineOptions options;
    options.clock = clock;
    options.hostCall = [](const char*, const char*, int, const char* const*, int*) {
      return tn::engine::HostCallStatus::Ok;
    };
    engine = std::make_unique<tn::engine::Engine>(std::move(options));
    engine->Boot(nullptr);
    // As in the module: the bridge's failure notices are written by diagnostics.
    Tovana::UnityBridge::SetBridgeObserver(&TovaCommon::DiagnosticsBridgeObserver::Instance());
  }
  std::shared_ptr<tn::engine::ManualClock> clock = std::make_shared<tn::engine::ManualClock>();
  std::unique_ptr<tn::engine::Engine> engine;
  std::shared_ptr<FuzzHost> host = std::make_shared<FuzzHost>();
  std::vector<Task<json::value>> requests;
};

FuzzWorld& World() {
  static FuzzWorld* world = new FuzzWorld();  // lives for the process
  return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FuzzWorld& w = World();
  if ((data[0] & 1) != 0) {
    UnityBridge::AttachHost(w.host);
  } else {
    UnityBridge::DetachHost(w.host);
  }
  w.host->waitAlways = (data[0] & 4) != 0;
  if ((data[0] & 2) != 0) w.requests.push_back(UnityBridge::RequestRaw("fuzz.request", {}, 100));

  UnityBridge::DispatchInbound(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

  w.clock->Advance(0.05);
  w.engine->RunFrame();
  // Keep the world bounded: finished requests go, a long tail is cancelled.
  std::erase_if(w.requests, [](const Task<json::value>& t) { return t.IsDone(); });
  if (w.requests.size() > 64) {
    UnityBridge::CancelAllPending();
    w.engine->RunFrame();
    w.requests.clear();
  }
  return 0;
}
