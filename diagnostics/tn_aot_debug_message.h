#pragma once
// TNAOTDebugMessage: the on-screen debug message overlay. Messages stack downwards from
// 50 px below the top of the container with 20 px between them, each stays 5 s, at most
// five are shown and the rest wait in a queue; when messages expire the others slide up
// over 0.25 s and queued messages take the free slots. The launch shows which resource
// version it applies with it; content code may use it through Instance().
//
// The scene content places the component and its message template (an object with a
// text element among its children, hidden at start, whose parent layout rectangle is the
// container):
//
//   GameObject& overlay = engine.CreateObject("DebugMessage");
//   overlay.AddComponent<UiTransform>();
//   ... container (RectTransform) and template under it ...
//   overlay.AddComponent<TN::AOT::TNAOTDebugMessage>(&templateObject);
//   if (auto* debug = TN::AOT::TNAOTDebugMessage::Instance()) debug->ShowMessage("v1.2.3");
//
// Without a template or container, messages are dropped silently. Thread safety: main
// thread only.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object.h"
#include "engine/ui.h"

namespace tn::engine {
class Engine;
class Scene;
}  // namespace tn::engine

namespace TN::AOT {

class TNAOTDebugMessage : public tn::engine::Component {
 public:
  static constexpr size_t MaxVisibleCount = 5;
  static constexpr float TopOffsetPx = 50.0f;
  static constexpr float MessageSpacingPx = 20.0f;
  static constexpr float MessageStayTime = 5.0f;
  static constexpr float MoveUpDuration = 0.25f;
  static constexpr float DefaultMessageHeight = 80.0f;

  struct VisibleMessageEntry {
    tn::engine::ObjectRef Obj;
    tn::engine::RectTransform* LayoutRect = nullptr;       // the instance's own rectangle
    tn::engine::UiTransform* FallbackTransform = nullptr;  // used when it has none
    float ShowTime = 0.0f;
    float Height = 0.0f;
  };

  explicit TNAOTDebugMessage(tn::engine::GameObject* messageObj = nullptr);
  ~TNAOTDebugMessage() override;

  // The live overlay, or null.
  static TNAOTDebugMessage* Instance();

  // Shows the message, or queues it when five are shown. Empty messages are ignored;
  // rich-text colour tags reach the text element unchanged.
  void ShowMessage(std::string_view message);

  // Binds another template (hidden at once; its parent rectangle becomes the container).
  void SetMessageObject(tn::engine::GameObject* messageObj);

  const std::vector<VisibleMessageEntry>& visibleMessages() const { return _visibleMessages; }
  size_t queuedCount() const { return _messageQueue.size(); }

  // -TopOffsetPx, minus height + spacing of every entry before the index.
  static float GetYPositionForIndex(size_t index, const std::vector<VisibleMessageEntry>& entries);

 protected:
  void Awake() override;
  void Update() override;
  void OnDestroy() override;

 private:
  void BindTemplate();
  void AddVisibleMessage(const std::string& message);
  void RemoveVisibleMessageAt(size_t index);
  void RefreshLayoutAndDequeue();
  tn::engine::GameObject* LiveTemplate() const;
  tn::engine::RectTransform* LiveContainer() const;

  tn::engine::GameObject* m_MessageObj = nullptr;
  tn::engine::ObjectRef m_MessageRef;  // null once the template is destroyed
  tn::engine::RectTransform* _containerRect = nullptr;
  tn::engine::ObjectRef m_ContainerRef;  // null once the container is destroyed
  std::deque<std::string> _messageQueue;
  std::vector<VisibleMessageEntry> _visibleMessages;
  bool _isLayoutDirty = false;
};

// The module's own overlay content for its first scene: a root object
// "TNAOTDebugMessage" with a screen-sized container, a hidden message template (a box
// fitted to its text, 80% of the screen wide) and the component bound to it. The look is
// ours to choose; only the layout rules above are fixed.
TNAOTDebugMessage& BuildDebugMessageOverlay(tn::engine::Engine& engine, tn::engine::Scene& scene);

}  // namespace TN::AOT
