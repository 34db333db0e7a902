/*
 * Implements the UI tree, its layout and the operations on whole subtrees. UiTransform holds the
 * links in both directions, and SetParent and the destructor keep the two sides in step; the
 * helpers walk these links from object to object. Layout computes sizes on demand from parent to
 * child, while a rebuild writes fitted heights back into sizeDelta. Instantiate records the
 * original's tree first and then builds the copy from that record. The tween shortcuts bind one
 * member of a component to its lifetime.
 */
#include "engine/ui.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "engine/engine.h"

namespace tn::engine {

// ---- UiTransform

UiTransform::~UiTransform() {
  // Unlink both ways so neither side is left pointing at freed memory, whatever order
  // the engine frees objects in.
  if (m_Parent != nullptr) std::erase(m_Parent->m_Children, this);
  for (UiTransform* child : m_Children) child->m_Parent = nullptr;
}

void UiTransform::SetParent(UiTransform* parent) {
  // Setting the same parent again keeps the child's place among its siblings.
  if (parent == m_Parent) return;
  // The walk starts at the new parent itself, so parenting to oneself is refused too. It runs
  // before any link changes, so a throw leaves the tree as it was.
  for (const UiTransform* p = parent; p != nullptr; p = p->m_Parent) {
    if (p == this) throw std::invalid_argument("a transform cannot be parented inside itself");
  }
  if (m_Parent != nullptr) std::erase(m_Parent->m_Children, this);
  m_Parent = parent;
  if (m_Parent != nullptr) m_Parent->m_Children.push_back(this);
}

UiTransform& UiTransform::root() {
  UiTransform* t = this;
  while (t->m_Parent != nullptr) t = t->m_Parent;
  return *t;
}

void UiTransform::OnDestroy() {
  // Children go with their parent, as in any UI tree.
  for (UiTransform* child : m_Children) gameObject().engine().Destroy(child->gameObject());
}

std::unique_ptr<UiComponent> UiTransform::Clone() const {
  auto copy = std::make_unique<UiTransform>();
  CopyTo(*copy);
  return copy;
}

// ---- RectTransform

Rect RectTransform::rect() const {
  // With a parent 400 wide, anchors at 0 and 1 and a sizeDelta.x of -20, the width is 380. Equal
  // anchors add nothing, and neither does a parent that is a plain UiTransform.
  Rect r{sizeDelta.x, sizeDelta.y};
  if (const auto* parentRect = dynamic_cast<const RectTransform*>(parent())) {
    const Rect p = parentRect->rect();
    r.width += p.width * (anchorMax.x - anchorMin.x);
    r.height += p.height * (anchorMax.y - anchorMin.y);
  }
  return r;
}

std::unique_ptr<UiComponent> RectTransform::Clone() const {
  auto copy = std::make_unique<RectTransform>();
  // Copies what the base class holds. The rectangle's own fields follow one by one, so a new field
  // needs a line here or clones will lose it.
  CopyTo(*copy);
  copy->anchorMin = anchorMin;
  copy->anchorMax = anchorMax;
  copy->pivot = pivot;
  copy->anchoredPosition = anchoredPosition;
  copy->sizeDelta = sizeDelta;
  return copy;
}

// ---- Text, Image, ContentSizeFitter

float Text::preferredHeight() const {
  // Empty text takes no height, not one line.
  if (text.empty()) return 0.0f;
  // "a\nb" is two lines, 28 high at the default size and spacing; a trailing newline counts as a
  // further line.
  const auto lines = 1 + std::count(text.begin(), text.end(), '\n');
  return static_cast<float>(lines) * fontSize * lineSpacing;
}

std::unique_ptr<UiComponent> Text::Clone() const {
  auto copy = std::make_unique<Text>();
  copy->text = text;
  copy->fontSize = fontSize;
  copy->lineSpacing = lineSpacing;
  copy->richText = richText;
  return copy;
}

void Image::SetFillAmount(float value) {
  // NaN is tested first because it fails every comparison, so clamping cannot be relied on to
  // bring it into range.
  m_FillAmount = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
}

std::unique_ptr<UiComponent> Image::Clone() const {
  auto copy = std::make_unique<Image>();
  copy->type = type;
  copy->m_FillAmount = m_FillAmount;
  return copy;
}

std::unique_ptr<UiComponent> ContentSizeFitter::Clone() const {
  auto copy = std::make_unique<ContentSizeFitter>();
  copy->fitHeight = fitHeight;
  copy->verticalPadding = verticalPadding;
  return copy;
}

namespace {

// Takes the largest height, not the sum: texts of 28 and 14 give 28. An inactive child is skipped
// with its whole subtree, but the starting object's own active flag is not looked at.
float TallestText(const UiTransform& transform) {
  float tallest = 0.0f;
  const GameObject& object = transform.gameObject();
  if (const Text* text = object.GetComponent<Text>()) tallest = text->preferredHeight();
  for (const UiTransform* child : transform.children()) {
    if (child->gameObject().activeSelf()) tallest = std::max(tallest, TallestText(*child));
  }
  return tallest;
}

void Rebuild(UiTransform& transform) {
  for (UiTransform* child : transform.children()) Rebuild(*child);
  auto* rect = dynamic_cast<RectTransform*>(&transform);
  const auto* fitter = transform.gameObject().GetComponent<ContentSizeFitter>();
  // Only this object is skipped; its descendants have been handled above. Inactive objects are
  // fitted as well.
  if (rect == nullptr || fitter == nullptr || !fitter->fitHeight) return;
  // The fitted height is the rectangle's full height, whatever its anchors add.
  const float anchored = rect->rect().height - rect->sizeDelta.y;
  // If the anchors add 50, the tallest text is 28 and the padding 10, sizeDelta.y becomes -12 and
  // the full height 38. The anchors' share does not depend on sizeDelta, so a second rebuild gives
  // the same result.
  rect->sizeDelta.y = TallestText(transform) + fitter->verticalPadding - anchored;
}

}  // namespace

void LayoutRebuilder::ForceRebuildLayoutImmediate(RectTransform& root) { Rebuild(root); }

// ---- references and tree helpers

ObjectRef::ObjectRef(GameObject& object) : m_Object(&object) {
  const UiTransform* transform = TransformOf(object);
  if (transform == nullptr) {
    throw std::invalid_argument("ObjectRef needs an object with a UiTransform: " + object.name());
  }
  // The transform's lifetime stands in for the object's, which is why an object without one is
  // refused.
  m_Lifetime = transform->lifetime();
}

GameObject* ObjectRef::get() const {
  // The order matters: the object may be read only after its lifetime is known not to have
  // expired.
  if (m_Object == nullptr || m_Lifetime.expired() || m_Object->destroyed()) return nullptr;
  return m_Object;
}

UiTransform* TransformOf(const GameObject& object) { return object.GetComponent<UiTransform>(); }

GameObject* ParentOf(const GameObject& object) {
  const UiTransform* transform = TransformOf(object);
  return transform != nullptr && transform->parent() != nullptr ? &transform->parent()->gameObject()
                                                                : nullptr;
}

bool ActiveInHierarchy(const GameObject& object) {
  // An object without a transform has no parent here, so its own flag alone decides.
  for (const GameObject* o = &object; o != nullptr; o = ParentOf(*o)) {
    if (!o->activeSelf()) return false;
  }
  return true;
}

namespace {

// The original's tree as it stands before anything is copied: the parent of the copy
// may sit inside the original's subtree, and the copy must not copy itself.
struct TreeShape {
  const GameObject* object;
  std::vector<TreeShape> children;
};

// Records pointers, not copies, so the originals must stay alive until cloning is done. An object
// without a transform becomes a single node.
TreeShape ShapeOf(const GameObject& object) {
  TreeShape shape{&object, {}};
  if (const UiTransform* transform = TransformOf(object)) {
    for (const UiTransform* child : transform->children()) {
      shape.children.push_back(ShapeOf(child->gameObject()));
    }
  }
  return shape;
}

GameObject& CloneTree(Engine& engine, const TreeShape& shape, UiTransform* parent, std::string name,
                      bool keepAcrossScenes) {
  const GameObject& original = *shape.object;
  GameObject& copy = engine.CreateObject(std::move(name));
  // Inactive while it is assembled, so no component wakes before its siblings exist.
  copy.SetActive(false);
  // Set on every object of the copy, not just its root.
  if (keepAcrossScenes) engine.DontDestroyOnLoad(copy);
  for (const auto& component : original.components()) {
    if (const auto* ui = dynamic_cast<const UiComponent*>(component.get())) {
      copy.AddComponent(ui->Clone());
    }
  }
  UiTransform* transform = TransformOf(copy);
  // Children need a transform to hang from, even where the original had none.
  if (transform == nullptr) transform = &copy.AddComponent<UiTransform>();
  transform->SetParent(parent);
  for (const TreeShape& child : shape.children) {
    // Children keep their own names; only the root's name gets the suffix. They are added in the
    // recorded order, so siblings keep theirs.
    CloneTree(engine, child, transform, child.object->name(), keepAcrossScenes);
  }
  // Runs after the children are built, so they get their active state before their parent does.
  // The copy of an inactive template stays inactive until the caller activates it.
  copy.SetActive(original.activeSelf());
  return copy;
}

void ForSubtree(UiTransform& transform, const std::function<void(GameObject&)>& fn) {
  // Called before the children are read, so fn must not free the transform on the spot.
  fn(transform.gameObject());
  // A copy: fn may change the tree (a destroyed child unlinks itself when freed).
  std::vector<UiTransform*> children(transform.children());
  for (UiTransform* child : children) ForSubtree(*child, fn);
}

}  // namespace

GameObject& Instantiate(const GameObject& original, UiTransform* parent) {
  Engine& engine = original.engine();
  const bool keep = parent != nullptr && engine.IsDontDestroyOnLoad(parent->gameObject());
  return CloneTree(engine, ShapeOf(original), parent, original.name() + "(Clone)", keep);
}

void DestroyWithChildren(GameObject& object) {
  Engine& engine = object.engine();
  if (UiTransform* transform = TransformOf(object)) {
    // Asks for each descendant's destruction directly instead of leaving it to
    // UiTransform::OnDestroy.
    ForSubtree(*transform, [&](GameObject& o) { engine.Destroy(o); });
  } else {
    engine.Destroy(object);
  }
}

void DontDestroyOnLoadHierarchy(GameObject& object) {
  Engine& engine = object.engine();
  if (UiTransform* transform = TransformOf(object)) {
    // Starts at the root because a parent that is destroyed takes its children with it, so keeping
    // only the lower part would not be enough.
    ForSubtree(transform->root(), [&](GameObject& o) { engine.DontDestroyOnLoad(o); });
  } else {
    engine.DontDestroyOnLoad(object);
  }
}

// ---- tween shortcuts

namespace {
// A tween of one float member of a UI object, ending quietly with the object.
template <typename Object>
TweenHandle TweenMember(Object& object, std::function<float()> getter,
                        std::function<void(float)> setter, float endValue, float duration,
                        Ease ease) {
  TweenSpec spec;
  // The component's address is the identity, so killing by the address of its GameObject does not
  // match.
  spec.target = &object;
  // The getter and setter hold plain references to the component; this stops the setter from being
  // called once it is gone.
  spec.lifetime = object.lifetime();
  spec.getter = std::move(getter);
  spec.setter = std::move(setter);
  spec.endValue = endValue;
  spec.duration = duration;
  spec.ease = ease;
  return Tweens::To(std::move(spec));
}
}  // namespace

// Starting a second tween on the same member does not stop the first. Both run, and the one
// started later writes last in each frame.
TweenHandle TweenAnchoredY(RectTransform& rect, float endY, float duration, Ease ease) {
  return TweenMember(
      rect, [&rect] { return rect.anchoredPosition.y; },
      [&rect](float y) { rect.anchoredPosition.y = y; }, endY, duration, ease);
}

TweenHandle TweenLocalY(UiTransform& transform, float endY, float duration, Ease ease) {
  return TweenMember(
      transform, [&transform] { return transform.localPosition.y; },
      [&transform](float y) { transform.localPosition.y = y; }, endY, duration, ease);
}

// The setter clamps, so a linear tween from 0 to 2 shows a full image from halfway on.
TweenHandle TweenFillAmount(Image& image, float endValue, float duration, Ease ease) {
  return TweenMember(
      image, [&image] { return image.fillAmount(); }, [&image](float v) { image.SetFillAmount(v); },
      endValue, duration, ease);
}

}  // namespace tn::engine
