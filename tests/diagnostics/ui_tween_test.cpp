/*
 * Drives tweens, fills, layout and tree cloning on a booted engine and checks the values that come
 * out. A test builds rects through the fixture, starts tweens or clones objects, moves time on
 * with Frame, and then reads the public fields back. Tweens live in a table shared by the whole
 * process, so several tests check that the active count is back at zero. Destruction and tween
 * progress take effect during a frame, while cloning and forced layout act at once, and this
 * decides where a test has to step a frame before it looks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/tween.h"
#include "engine/ui.h"
#include "tests/support/engine_fixture.h"

namespace tn::engine {
namespace {

// Adds a shortcut for making an object that carries a RectTransform. The engine owns the object,
// so the returned reference holds until that object is destroyed. A null parent makes a root.
struct UiFixture : tn::test::EngineFixture {
  RectTransform& NewRect(const std::string& name, UiTransform* parent) {
    GameObject& o = engine->CreateObject(name);
    auto& rect = o.AddComponent<RectTransform>();
    rect.SetParent(parent);
    return rect;
  }
};

// A behaviour that is not UI state: Instantiate leaves it behind.
struct Behaviour : Component {};

TEST_F(UiFixture, TweenEasesOverFrameTimeAndEndsExactly) {
  // The values run from -50 to -60 in 0.25 s. At 0.125 s half the time is gone: linear gives -50 -
  // 10 * 0.5 = -55, and the quadratic ease-out gives 1 - (1 - 0.5)^2 = 0.75, so -57.5. Default has
  // to match OutQuad.
  struct Case {
    Ease ease;
    std::vector<float> expected;  // after frames at 0, 0.125, 0.25 and 0.5 s
  };
  const std::vector<Case> cases = {
      {Ease::OutQuad, {-50.0f, -57.5f, -60.0f, -60.0f}},
      {Ease::Default, {-50.0f, -57.5f, -60.0f, -60.0f}},
      {Ease::Linear, {-50.0f, -55.0f, -60.0f, -60.0f}},
  };
  for (const auto& c : cases) {
    RectTransform& rect = NewRect("r", nullptr);
    // The tween must set out from the position the rect has already, so the start is written
    // before the tween is created.
    rect.anchoredPosition.y = -50.0f;
    TweenHandle handle = TweenAnchoredY(rect, -60.0f, 0.25f, c.ease);
    EXPECT_TRUE(handle.IsActive());
    std::vector<float> seen;
    // The zero step shows that a first frame without elapsed time leaves the start value alone.
    // The steps are exact binary fractions, so the third frame lands on 0.25 s exactly, and the
    // last one runs past the end to show that the value stays put.
    for (double dt : {0.0, 0.125, 0.125, 0.25}) {
      Frame(dt);
      seen.push_back(rect.anchoredPosition.y);
    }
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_FLOAT_EQ(seen[i], c.expected[i]) << i;
    // A finished tween leaves the table by itself, so the next case starts with none running.
    EXPECT_FALSE(handle.IsActive());
    EXPECT_EQ(Tweens::ActiveCount(), 0);
  }
}

TEST_F(UiFixture, KillStopsTweensOfATargetOptionallyCompleting) {
  RectTransform& a = NewRect("a", nullptr);
  RectTransform& b = NewRect("b", nullptr);
  TweenAnchoredY(a, 100.0f, 1.0f);
  TweenLocalY(a, 7.0f, 1.0f);
  TweenHandle hb = TweenAnchoredY(b, 100.0f, 1.0f);
  Frame(0.5);
  // Both halfway values are kept to prove later that the kill froze the fields where they were.
  const float aMid = a.anchoredPosition.y;
  EXPECT_GT(aMid, 0.0f);
  const float aLocalMid = a.localPosition.y;
  // Both tweens have the component as their target, whichever shortcut started them.
  EXPECT_EQ(Tweens::Kill(static_cast<UiTransform*>(&a)), 2);
  // The first kill already removed both, so none are left to count. Asking for completion here
  // must not move a to its end values, which the checks against aMid and aLocalMid confirm.
  EXPECT_EQ(Tweens::Kill(&a, true), 0);
  EXPECT_FALSE(Tweens::IsTweening(&a));
  // Killing through the handle with completion writes the end value during the call: the next line
  // reads 100 with no frame in between.
  hb.Kill(true);
  EXPECT_FLOAT_EQ(b.anchoredPosition.y, 100.0f);
  // A full second would carry a to its end values if either tween were still alive.
  Frame(1.0);
  EXPECT_FLOAT_EQ(a.anchoredPosition.y, aMid);
  EXPECT_FLOAT_EQ(a.localPosition.y, aLocalMid);
  EXPECT_EQ(Tweens::ActiveCount(), 0);
}

TEST_F(UiFixture, TweenEndsQuietlyWhenItsObjectIsGoneAndSurvivesAThrowingSetter) {
  RectTransform& rect = NewRect("gone", nullptr);
  TweenAnchoredY(rect, 10.0f, 1.0f);
  engine->Destroy(rect.gameObject());
  Frame(0.1);  // freed at the end of this frame
  // The object goes at the end of the frame before, so this is the first frame in which the tween
  // has no target left to write to. It has to drop out without an error.
  Frame(0.1);
  EXPECT_EQ(Tweens::ActiveCount(), 0);

  std::vector<std::string> errors;
  // The sink refers to the local list, so it is taken down again before the test returns.
  Console::SetSink([&](int channel, std::string_view text) {
    if (channel == 2) errors.emplace_back(text);
  });
  TweenSpec spec;
  // The throwing setter costs its own tween and nothing else: the fill tween started after it
  // still reaches 0.5 in the same frame.
  spec.setter = [](float) { throw std::runtime_error("setter broke"); };
  spec.duration = 1.0f;
  TweenHandle h = Tweens::To(std::move(spec));
  Image& image = engine->CreateObject("bar").AddComponent<Image>();
  // Starting from zero makes sure that the 0.5 read later was written by the tween.
  image.SetFillAmount(0.0f);
  TweenFillAmount(image, 0.5f, 0.0f);  // zero duration: the end value at the next update
  Frame(0.1);
  EXPECT_FALSE(h.IsActive());
  EXPECT_EQ(errors, std::vector<std::string>{"runtime_error: setter broke"});
  EXPECT_FLOAT_EQ(image.fillAmount(), 0.5f);
  Console::SetSink(nullptr);
  // An empty spec has no setter to call, and it is refused at the call instead of in a later
  // frame.
  EXPECT_THROW(Tweens::To(TweenSpec{}), std::invalid_argument);
}

TEST_F(UiFixture, ImageFillIsClamped) {
  Image& image = engine->CreateObject("bar").AddComponent<Image>();
  // NaN needs its own case: each ordered comparison with it is false, so a plain min and max clamp
  // can let it through. It has to end as 0.
  for (auto [in, out] : std::vector<std::pair<float, float>>{
           {0.4f, 0.4f}, {-1.0f, 0.0f}, {2.0f, 1.0f}, {std::nanf(""), 0.0f}}) {
    image.SetFillAmount(in);
    EXPECT_EQ(image.fillAmount(), out) << in;
  }
}

TEST_F(UiFixture, InstantiateCopiesTheUiTreeUnderTheParent) {
  RectTransform& container = NewRect("Container", nullptr);
  // Only the container is marked to survive scene changes. The clones are never marked by the
  // test, so the checks on them further down show that they take this from the tree they are
  // placed in.
  engine->DontDestroyOnLoad(container.gameObject());
  RectTransform& templ = NewRect("Message", &container);
  templ.sizeDelta = {300.0f, 40.0f};
  templ.gameObject().AddComponent<Behaviour>();
  GameObject& label = engine->CreateObject("Label");
  label.AddComponent<RectTransform>().SetParent(&templ);
  label.AddComponent<Text>().text = "template";
  templ.gameObject().SetActive(false);

  GameObject& copy = Instantiate(templ.gameObject(), &container);
  EXPECT_EQ(copy.name(), "Message(Clone)");
  EXPECT_FALSE(copy.activeSelf()) << "copies the template's activation";
  EXPECT_EQ(copy.GetComponent<Behaviour>(), nullptr);
  auto* copyRect = copy.GetComponent<RectTransform>();
  ASSERT_NE(copyRect, nullptr);
  EXPECT_EQ(copyRect->sizeDelta, (Vector2{300.0f, 40.0f}));
  // The link is checked from both ends: the copy points to the container, and the container lists
  // the template and the copy, which makes two.
  EXPECT_EQ(copyRect->parent(), &container);
  EXPECT_EQ(container.children().size(), 2u);
  ASSERT_EQ(copyRect->children().size(), 1u);
  GameObject& copiedLabel = copyRect->children()[0]->gameObject();
  // The "(Clone)" suffix goes on the root of the copy alone; children keep their names.
  EXPECT_EQ(copiedLabel.name(), "Label");
  EXPECT_EQ(copiedLabel.GetComponent<Text>()->text, "template");
  EXPECT_NE(&copiedLabel, &label);
  EXPECT_TRUE(engine->IsDontDestroyOnLoad(copy));
  EXPECT_TRUE(engine->IsDontDestroyOnLoad(copiedLabel));

  // Searches skip inactive objects unless asked.
  EXPECT_EQ(GetComponentInChildren<Text>(copy), nullptr);
  copy.SetActive(true);
  EXPECT_EQ(GetComponentInChildren<Text>(copy), copiedLabel.GetComponent<Text>());
  copiedLabel.SetActive(false);
  EXPECT_EQ(GetComponentInChildren<Text>(copy), nullptr);
  EXPECT_EQ(GetComponentInChildren<Text>(copy, true), copiedLabel.GetComponent<Text>());
  // The label was never switched off itself. It counts as inactive because its parent, the
  // template, is.
  EXPECT_FALSE(ActiveInHierarchy(label)) << "the template is hidden";

  // A copy placed inside its own original copies the subtree as it was.
  const size_t before = container.children().size();
  GameObject& nested = Instantiate(container.gameObject(), &container);
  EXPECT_EQ(container.children().size(), before + 1);
  // The container had two children before the call, and the copy has two as well. If the new
  // object were linked in before the children were walked, it would find itself among them.
  EXPECT_EQ(TransformOf(nested)->children().size(), before);
  // ... and so does one placed deeper inside it.
  GameObject& deeper = Instantiate(container.gameObject(), copyRect);
  EXPECT_EQ(ParentOf(deeper), &copy);
  // The container now has three children, the nested copy being the third, so this copy gets
  // three. Its place is under copyRect, which is itself one of the children being copied.
  EXPECT_EQ(TransformOf(deeper)->children().size(), before + 1);

  // A plain object gets a transform so it can live in the tree.
  GameObject& bare = engine->CreateObject("Bare");
  GameObject& bareCopy = Instantiate(bare, &container);
  EXPECT_NE(TransformOf(bareCopy), nullptr);
  EXPECT_EQ(ParentOf(bareCopy), &container.gameObject());
}

TEST_F(UiFixture, LayoutRebuildFitsTextHeightAndRectsFollowAnchors) {
  RectTransform& container = NewRect("Container", nullptr);
  container.sizeDelta = {1080.0f, 1920.0f};
  RectTransform& box = NewRect("Box", &container);
  box.sizeDelta = {600.0f, 10.0f};
  auto& fitter = box.gameObject().AddComponent<ContentSizeFitter>();
  fitter.verticalPadding = 16.0f;
  RectTransform& labelRect = NewRect("Label", &box);
  Text& text = labelRect.gameObject().AddComponent<Text>();
  text.fontSize = 20.0f;
  text.text = "<color=#ff0000>one</color>\ntwo\nthree";

  EXPECT_FLOAT_EQ(box.rect().height, 10.0f) << "not rebuilt yet";
  LayoutRebuilder::ForceRebuildLayoutImmediate(box);
  // Two line breaks make three lines of 20 each, and the padding is added once: 3 * 20 + 16 = 76.
  // The colour tags add no line.
  EXPECT_FLOAT_EQ(box.rect().height, 76.0f);

  // Stretched anchors add the parent's share; the fitter still lands on its height.
  box.anchorMin = {0.0f, 0.0f};
  box.anchorMax = {1.0f, 0.1f};
  // The anchors span the full parent width, so the width is 1080 * (1 - 0) + 600 = 1680.
  EXPECT_FLOAT_EQ(box.rect().width, 1680.0f);
  // The anchors now give 0.1 * 1920 = 192 of height, which is more than the text needs. To land on
  // 76 the fitter must allow for that share, which takes a size delta of 76 - 192 = -116.
  LayoutRebuilder::ForceRebuildLayoutImmediate(box);
  EXPECT_FLOAT_EQ(box.rect().height, 76.0f);
}

TEST_F(UiFixture, DestroyingATreeClearsReferencesAndLinks) {
  RectTransform& container = NewRect("Container", nullptr);
  RectTransform& item = NewRect("Item", &container);
  RectTransform& inner = NewRect("Inner", &item);
  ObjectRef itemRef(item.gameObject());
  ObjectRef innerRef(inner.gameObject());
  EXPECT_EQ(itemRef.get(), &item.gameObject());
  DestroyWithChildren(item.gameObject());
  EXPECT_FALSE(itemRef) << "null as soon as destruction is requested";
  EXPECT_FALSE(innerRef);
  // The references went null at the request, but the objects are taken out of the tree and the
  // engine by a frame. A step of zero seconds is enough for it.
  Frame(0.0);
  EXPECT_TRUE(container.children().empty());
  EXPECT_EQ(engine->Find("Inner"), nullptr);

  // A transform that is its own parent would be a cycle, and a walk up or down the tree would not
  // end.
  EXPECT_THROW(container.SetParent(&container), std::invalid_argument);
  GameObject& plain = engine->CreateObject("Plain");
  // Plain has no UI transform, unlike the two objects referenced above, and a reference to it is
  // refused.
  EXPECT_THROW(ObjectRef{plain}, std::invalid_argument);
}

}  // namespace
}  // namespace tn::engine
