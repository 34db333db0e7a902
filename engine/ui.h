#pragma once
// UI objects as plain state: a tree of UI transforms (layout rectangles among them),
// texts, fill images and content-size fitters, plus the few operations UI code needs:
// instantiate a template under a parent, find elements in an object's children, rebuild
// a layout so that fitted sizes are final, tween positions and fill amounts, and weak
// references that turn null once an object is destroyed. Nothing draws pixels.
//
//   GameObject& box = engine.CreateObject("Box");
//   auto& rect = box.AddComponent<RectTransform>();
//   rect.SetParent(&containerRect);
//   box.AddComponent<ContentSizeFitter>();
//   GameObject& label = engine.CreateObject("Label");
//   label.AddComponent<RectTransform>().SetParent(&rect);
//   label.AddComponent<Text>().text = "Hello";
//   LayoutRebuilder::ForceRebuildLayoutImmediate(rect);   // rect.rect().height is final
//   TweenAnchoredY(rect, -120.0f, 0.25f, Ease::OutQuad);
//
// The tree is kept by UiTransform components (the engine's own objects have no
// hierarchy); an object's parent is the object of its transform's parent. Geometry is
// only what layout code reads: anchors, pivot, anchored position, size, local position.
// Thread safety: main thread only.

#include <memory>
#include <string>
#include <vector>

#include "engine/object.h"
#include "engine/tween.h"

namespace tn::engine {

struct Vector2 {
  float x = 0;
  float y = 0;
  bool operator==(const Vector2&) const = default;
};

struct Vector3 {
  float x = 0;
  float y = 0;
  float z = 0;
  bool operator==(const Vector3&) const = default;
};

struct Rect {
  float width = 0;
  float height = 0;
};

// Base of the UI components: each can be cloned onto an instance; weak references and
// tweens watch its lifetime().
class UiComponent : public Component {
 public:
  // A new component with the same state (tree links excepted).
  virtual std::unique_ptr<UiComponent> Clone() const = 0;
};

// An object's place in the UI tree and its local position.
class UiTransform : public UiComponent {
 public:
  ~UiTransform() override;

  UiTransform* parent() const { return m_Parent; }
  const std::vector<UiTransform*>& children() const { return m_Children; }
  // Moves this transform under the parent (null: a root), as its last child. A parent
  // inside this transform's own subtree is refused with std::invalid_argument.
  void SetParent(UiTransform* parent);
  UiTransform& root();

  Vector3 localPosition;

  std::unique_ptr<UiComponent> Clone() const override;

 protected:
  void OnDestroy() override;
  void CopyTo(UiTransform& other) const { other.localPosition = localPosition; }

 private:
  UiTransform* m_Parent = nullptr;
  std::vector<UiTransform*> m_Children;
};

// A layout rectangle: anchors and pivot in the parent's rectangle (0..1), the anchored
// position of the pivot, and the size beyond the anchors.
class RectTransform : public UiTransform {
 public:
  Vector2 anchorMin{0.5f, 0.5f};
  Vector2 anchorMax{0.5f, 0.5f};
  Vector2 pivot{0.5f, 0.5f};
  Vector2 anchoredPosition;
  Vector2 sizeDelta{100.0f, 100.0f};

  // The rectangle's size: the parent rectangle's anchored share plus sizeDelta.
  Rect rect() const;

  std::unique_ptr<UiComponent> Clone() const override;
};

// A text element. Its preferred height is one line per '\n'-separated line; rich-text
// tags are kept as they are (they are markup for the renderer, not measured here).
class Text : public UiComponent {
 public:
  std::string text;
  float fontSize = 14.0f;
  float lineSpacing = 1.0f;
  bool richText = true;

  float preferredHeight() const;
  std::unique_ptr<UiComponent> Clone() const override;
};

// An image; a filled image shows fillAmount (0..1) of itself.
class Image : public UiComponent {
 public:
  enum class Type { Simple, Filled };
  Type type = Type::Simple;

  float fillAmount() const { return m_FillAmount; }
  // Clamped to 0..1; NaN counts as 0.
  void SetFillAmount(float value);

  std::unique_ptr<UiComponent> Clone() const override;

 private:
  float m_FillAmount = 1.0f;
};

// Sizes its object's rectangle to its content when the layout is rebuilt: the height
// becomes the tallest preferred text height on the object or its active descendants,
// plus padding.
class ContentSizeFitter : public UiComponent {
 public:
  bool fitHeight = true;
  float verticalPadding = 0.0f;

  std::unique_ptr<UiComponent> Clone() const override;
};

namespace LayoutRebuilder {
// Applies every content-size fitter in the subtree, innermost first.
void ForceRebuildLayoutImmediate(RectTransform& root);
}  // namespace LayoutRebuilder

// A reference to an object that reads null once the object is destroyed (or its
// destruction requested). The object must have a UiTransform.
class ObjectRef {
 public:
  ObjectRef() = default;
  explicit ObjectRef(GameObject& object);
  GameObject* get() const;
  explicit operator bool() const { return get() != nullptr; }

 private:
  GameObject* m_Object = nullptr;
  std::weak_ptr<const void> m_Lifetime;
};

UiTransform* TransformOf(const GameObject& object);
// The object's parent in the UI tree, or null.
GameObject* ParentOf(const GameObject& object);
bool ActiveInHierarchy(const GameObject& object);

// A copy of the object and its subtree (UI components only; other components are
// behaviour, not state, and are not copied), named "<name>(Clone)", under the parent.
// The copy's root gets a UiTransform if the original had none. Under a parent that
// survives scene changes, the copy does too.
GameObject& Instantiate(const GameObject& original, UiTransform* parent);

// The object and its whole subtree are destroyed at the end of the frame.
void DestroyWithChildren(GameObject& object);
// The object's whole tree (from its root) survives scene changes.
void DontDestroyOnLoadHierarchy(GameObject& object);

// The first T on the object or its descendants, depth first; inactive objects are
// skipped unless includeInactive.
template <typename T>
T* GetComponentInChildren(const GameObject& object, bool includeInactive = false);

// Tween shortcuts; the component is the tween's target for Tweens::Kill(&component).
TweenHandle TweenAnchoredY(RectTransform& rect, float endY, float duration,
                           Ease ease = Ease::Default);
TweenHandle TweenLocalY(UiTransform& transform, float endY, float duration,
                        Ease ease = Ease::Default);
TweenHandle TweenFillAmount(Image& image, float endValue, float duration,
                            Ease ease = Ease::Default);

// ---- implementation of the template

template <typename T>
T* GetComponentInChildren(const GameObject& object, bool includeInactive) {
  if (!includeInactive && !object.activeSelf()) return nullptr;
  if (T* found = object.GetComponent<T>()) return found;
  const UiTransform* transform = TransformOf(object);
  if (transform == nullptr) return nullptr;
  for (const UiTransform* child : transform->children()) {
    if (T* found = GetComponentInChildren<T>(child->gameObject(), includeInactive)) return found;
  }
  return nullptr;
}

}  // namespace tn::engine
