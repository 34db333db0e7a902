#pragma once
// Event<Args...>: a list of subscribers invoked in order of subscription.
//
//   Event<Scene&> sceneLoaded;
//   int id = sceneLoaded.Subscribe([](Scene& s) { ... });
//   sceneLoaded.Invoke(scene);
//   sceneLoaded.Unsubscribe(id);
//
// Subscribers may subscribe or unsubscribe while the event runs: an invocation works on
// the list as it was when it began. Thread safety: main thread only.

#include <functional>
#include <utility>
#include <vector>

namespace tn::engine {

template <typename... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  int Subscribe(Handler handler) {
    m_Handlers.emplace_back(m_NextId, std::move(handler));
    return m_NextId++;
  }
  void Unsubscribe(int id) {
    std::erase_if(m_Handlers, [id](const auto& e) { return e.first == id; });
  }
  void Invoke(Args... args) const {
    if (m_Handlers.empty()) return;
    const auto snapshot = m_Handlers;
    for (const auto& [id, handler] : snapshot) handler(args...);
  }
  void Clear() { m_Handlers.clear(); }
  size_t size() const { return m_Handlers.size(); }

 private:
  std::vector<std::pair<int, Handler>> m_Handlers;
  int m_NextId = 1;
};

}  // namespace tn::engine
