/*
 * Turns text into a stack of on-screen boxes, each a copy of a bound template placed under the
 * template's parent rectangle. ShowMessage either builds a box at once or queues the text. Update
 * removes boxes whose time is up and, only after a removal, refills from the queue and slides the
 * rest to their new places. The template must already hang under its container when it is bound,
 * because binding takes the container from the parent. The builder at the end creates that
 * hierarchy in the needed order.
 */
#include "diagnostics/tn_aot_debug_message.h"

#include <utility>

#include "engine/engine.h"
#include "engine/process_wide.h"
#include "engine/sysinfo.h"
#include "engine/tween.h"

namespace TN::AOT {

using tn::engine::GameObject;
using tn::engine::RectTransform;
using tn::engine::UiTransform;

namespace {

// Main thread only.
TNAOTDebugMessage*& InstanceSlot() {
  static tn::engine::ProcessWide<TNAOTDebugMessage*> s_Instance(tn::engine::ResetRank::Diagnostics);
  return s_Instance.Unguarded();
}

float FrameTime(const tn::engine::Component& c) {
  return static_cast<float>(c.gameObject().engine().time());
}

}  // namespace

// Stores the pointer only; hiding the template and finding its container wait for Awake.
TNAOTDebugMessage::TNAOTDebugMessage(GameObject* messageObj) : m_MessageObj(messageObj) {}

TNAOTDebugMessage::~TNAOTDebugMessage() {
  // The slot is cleared only by its current holder, so an older overlay going away does not
  // unregister a newer one that took the slot in its Awake.
  if (InstanceSlot() == this) InstanceSlot() = nullptr;
}

TNAOTDebugMessage* TNAOTDebugMessage::Instance() { return InstanceSlot(); }

void TNAOTDebugMessage::Awake() {
  InstanceSlot() = this;
  BindTemplate();
  tn::engine::DontDestroyOnLoadHierarchy(gameObject());
}

void TNAOTDebugMessage::OnDestroy() {
  if (InstanceSlot() == this) InstanceSlot() = nullptr;
}

void TNAOTDebugMessage::SetMessageObject(GameObject* messageObj) {
  m_MessageObj = messageObj;
  BindTemplate();
}

// Clears the old binding first, so a null or parentless template leaves no container and
// AddVisibleMessage drops its text. Boxes already shown are left alone.
void TNAOTDebugMessage::BindTemplate() {
  m_MessageRef = {};
  m_ContainerRef = {};
  _containerRect = nullptr;
  if (m_MessageObj == nullptr) return;
  m_MessageObj->SetActive(false);
  // A template outside the UI tree has no parent, hence no container.
  if (UiTransform* transform = tn::engine::TransformOf(*m_MessageObj)) {
    m_MessageRef = tn::engine::ObjectRef(*m_MessageObj);
    // The cast gives null when the parent is missing or is a plain UiTransform; both count as
    // having no container.
    _containerRect = dynamic_cast<RectTransform*>(transform->parent());
    if (_containerRect != nullptr)
      m_ContainerRef = tn::engine::ObjectRef(_containerRect->gameObject());
  }
}

GameObject* TNAOTDebugMessage::LiveTemplate() const { return m_MessageRef.get(); }

RectTransform* TNAOTDebugMessage::LiveContainer() const {
  // The raw rectangle pointer would dangle once its object is destroyed, so it is handed out only
  // while the object reference still resolves.
  return m_ContainerRef.get() != nullptr ? _containerRect : nullptr;
}

void TNAOTDebugMessage::ShowMessage(std::string_view message) {
  if (message.empty()) return;
  if (_visibleMessages.size() < MaxVisibleCount) {
    AddVisibleMessage(std::string(message));
  } else {
    _messageQueue.emplace_back(message);
  }
}

void TNAOTDebugMessage::AddVisibleMessage(const std::string& message) {
  GameObject* templ = LiveTemplate();
  RectTransform* container = LiveContainer();
  if (templ == nullptr || container == nullptr) return;

  GameObject& instance = tn::engine::Instantiate(*templ, container);
  instance.SetActive(true);
  if (auto* text = tn::engine::GetComponentInChildren<tn::engine::Text>(instance)) {
    text->text = message;
  }

  auto* ownRect = instance.GetComponent<RectTransform>();
  RectTransform* measured =
      ownRect != nullptr ? ownRect : tn::engine::GetComponentInChildren<RectTransform>(instance);
  // Layout is forced after the text is set, because the height read below must belong to this
  // message.
  if (measured != nullptr) tn::engine::LayoutRebuilder::ForceRebuildLayoutImmediate(*measured);

  VisibleMessageEntry entry;
  entry.Obj = tn::engine::ObjectRef(instance);
  entry.LayoutRect = ownRect;
  // The stay time starts when the box appears, so time spent in the queue does not shorten it.
  entry.ShowTime = FrameTime(*this);
  entry.Height = measured != nullptr ? measured->rect().height : DefaultMessageHeight;
  _visibleMessages.push_back(std::move(entry));
  VisibleMessageEntry& placed = _visibleMessages.back();
  // The new entry is already in the list, so its index is size minus one and only the boxes above
  // it are summed.
  const float y = GetYPositionForIndex(_visibleMessages.size() - 1, _visibleMessages);

  if (ownRect != nullptr) {
    // Anchors and pivot at the top centre make y the distance from the container's top edge, with
    // negative values going down.
    ownRect->anchorMin = {0.5f, 1.0f};
    ownRect->anchorMax = {0.5f, 1.0f};
    ownRect->pivot = {0.5f, 1.0f};
    ownRect->anchoredPosition = {0.0f, y};
  } else {
    placed.FallbackTransform = tn::engine::TransformOf(instance);
    placed.FallbackTransform->localPosition.y = y;
  }
}

void TNAOTDebugMessage::RemoveVisibleMessageAt(size_t index) {
  // The entry is moved out before the erase, since its pointers are still needed to stop the
  // tweens before their targets are destroyed. They are used only if the object is still alive.
  VisibleMessageEntry entry = std::move(_visibleMessages[index]);
  _visibleMessages.erase(_visibleMessages.begin() + static_cast<std::ptrdiff_t>(index));
  GameObject* object = entry.Obj.get();
  if (object == nullptr) return;
  if (entry.LayoutRect != nullptr) tn::engine::Tweens::Kill(entry.LayoutRect);
  if (entry.FallbackTransform != nullptr) tn::engine::Tweens::Kill(entry.FallbackTransform);
  tn::engine::DestroyWithChildren(*object);
}

void TNAOTDebugMessage::RefreshLayoutAndDequeue() {
  // Each pass takes one text off the queue even if AddVisibleMessage drops it, so the loop ends
  // without a live template.
  while (_visibleMessages.size() < MaxVisibleCount && !_messageQueue.empty()) {
    std::string next = std::move(_messageQueue.front());
    _messageQueue.pop_front();
    AddVisibleMessage(next);
  }
  for (size_t i = 0; i < _visibleMessages.size(); ++i) {
    // An entry whose object is gone still counts in the offsets of those below it until it
    // expires.
    VisibleMessageEntry& entry = _visibleMessages[i];
    if (entry.Obj.get() == nullptr) continue;  // destroyed by someone else; nothing to move
    const float y = GetYPositionForIndex(i, _visibleMessages);
    // One tween per message: a slide still running from an earlier expiry is replaced.
    if (entry.LayoutRect != nullptr) {
      tn::engine::Tweens::Kill(entry.LayoutRect);
      tn::engine::TweenAnchoredY(*entry.LayoutRect, y, MoveUpDuration, tn::engine::Ease::OutQuad);
    } else if (entry.FallbackTransform != nullptr) {
      tn::engine::Tweens::Kill(entry.FallbackTransform);
      tn::engine::TweenLocalY(*entry.FallbackTransform, y, MoveUpDuration,
                              tn::engine::Ease::OutQuad);
    }
  }
}

float TNAOTDebugMessage::GetYPositionForIndex(size_t index,
                                              const std::vector<VisibleMessageEntry>& entries) {
  // With heights 60 and 40, index 0 gives -50, index 1 gives -50 - 80 = -130, and index 2 gives
  // -130 - 60 = -190.
  float y = -TopOffsetPx;
  for (size_t i = 0; i < index && i < entries.size(); ++i) {
    y -= entries[i].Height + MessageSpacingPx;
  }
  return y;
}

void TNAOTDebugMessage::Update() {
  const float now = FrameTime(*this);
  // Walking backwards means an erase shifts only entries already checked. The test comes before
  // the decrement, so an empty list ends the loop without wrapping the unsigned index.
  for (size_t i = _visibleMessages.size(); i-- > 0;) {
    if (now - _visibleMessages[i].ShowTime >= MessageStayTime) {
      RemoveVisibleMessageAt(i);
      _isLayoutDirty = true;
    }
  }
  // Several expiries in one frame share a single refill and slide.
  if (_isLayoutDirty) {
    _isLayoutDirty = false;
    RefreshLayoutAndDequeue();
  }
}

TNAOTDebugMessage& BuildDebugMessageOverlay(tn::engine::Engine& engine, tn::engine::Scene&) {
  constexpr float kTemplateWidthShare = 0.8f;
  constexpr float kTemplatePadding = 24.0f;
  constexpr float kFontSize = 28.0f;
  const auto screenW = static_cast<float>(tn::engine::Screen::width());
  const auto screenH = static_cast<float>(tn::engine::Screen::height());

  GameObject& root = engine.CreateObject("TNAOTDebugMessage");
  auto& rootRect = root.AddComponent<RectTransform>();
  rootRect.sizeDelta = {screenW, screenH};

  GameObject& containerObject = engine.CreateObject("MessageContainer");
  auto& container = containerObject.AddComponent<RectTransform>();
  container.SetParent(&rootRect);
  container.anchorMin = {0.0f, 0.0f};
  container.anchorMax = {1.0f, 1.0f};
  container.sizeDelta = {0.0f, 0.0f};

  GameObject& templ = engine.CreateObject("Message");
  auto& box = templ.AddComponent<RectTransform>();
  box.SetParent(&container);
  // The width is fixed, for example 864 on a 1080-wide screen, while the zero height is left to
  // the fitter.
  box.sizeDelta = {screenW * kTemplateWidthShare, 0.0f};
  templ.AddComponent<tn::engine::ContentSizeFitter>().verticalPadding = kTemplatePadding;
  templ.AddComponent<tn::engine::Image>();  // the box's background

  GameObject& label = engine.CreateObject("Text");
  auto& labelRect = label.AddComponent<RectTransform>();
  labelRect.SetParent(&box);
  labelRect.anchorMin = {0.0f, 0.0f};
  labelRect.anchorMax = {1.0f, 1.0f};
  labelRect.sizeDelta = {0.0f, 0.0f};
  auto& text = label.AddComponent<tn::engine::Text>();
  text.fontSize = kFontSize;
  text.richText = true;

  // Added last, because binding looks up the template's parent and hides the template.
  return root.AddComponent<TNAOTDebugMessage>(&templ);
}

}  // namespace TN::AOT
