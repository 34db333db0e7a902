#pragma once
// The bridge's outbound channel straight into a FakeHost, in place of the host class: each
// envelope is one "onUnityMessage" call of the bridge's class, and a call the host refuses
// (a missing class, a failed call) is a refused envelope.
//
//   tn::test::FakeHost embedding;
//   UnityBridge::SetTransport(std::make_shared<tn::test::FakeHostTransport>(embedding));

#include <string>
#include <string_view>

#include "bridge/unity_bridge_host.h"
#include "tests/support/fake_host.h"

namespace tn::test {

class FakeHostTransport final : public Tovana::UnityBridge::IUnityBridgeTransport {
 public:
  // The host outlives the transport's use.
  explicit FakeHostTransport(FakeHost& host) : m_Host(host) {}

  bool Send(std::string_view envelopeJson) override {
    static const std::string className(FakeHost::BridgeClass);
    static const std::string method(FakeHost::BridgeMethod);
    const std::string envelope(envelopeJson);
    const char* const argv[] = {envelope.c_str()};
    return m_Host.Call(className.c_str(), method.c_str(), 1, argv, nullptr) == HostStatus::Ok;
  }

 private:
  FakeHost& m_Host;
};

}  // namespace tn::test
