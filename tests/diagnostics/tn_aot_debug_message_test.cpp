/*
 * Exercises an on-screen message overlay that clones a template for each message, stacks the
 * clones downwards from 50 units below the container's top with gaps of 20, and shows at most five
 * while later ones queue. The tests push texts in, step time with Frame() and read positions and
 * texts back from the visible entries. A message's five seconds start when it is shown, so time
 * spent queued does not count. On expiry, survivors slide up over a quarter of a second and queued
 * messages take the free slots.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "diagnostics/tn_aot_debug_message.h"
#include "engine/engine.h"
#include "engine/tween.h"
#include "engine/ui.h"
#include "tests/support/engine_fixture.h"

namespace TN::AOT {
namespace {

using namespace tn::engine;

// The font size also gives the height of a text line, so a box is 20 per line plus 20 of padding.
// The expected heights and positions in the OverlayFixture tests derive from this sum and change
// with either constant.
constexpr float kFont = 20.0f;
constexpr float kPadding = 20.0f;  // one line: 40 px; two lines: 60 px

// The reference members are initialised in the order they are declared, after the base has made
// the engine. The container uses root, so it must stay below it.
struct OverlayFixture : tn::test::EngineFixture {
  GameObject& root = engine->CreateObject("DebugMessage");
  RectTransform& container = [this]() -> RectTransform& {
    root.AddComponent<UiTransform>();
    GameObject& c = engine->CreateObject("Container");
    auto& rect = c.AddComponent<RectTransform>();
    rect.SetParent(TransformOf(root));
    rect.sizeDelta = {1080.0f, 1920.0f};
    return rect;
  }();

  // The usual template: a fitted box with a text child.
  GameObject& BoxTemplate() {
    GameObject& box = engine->CreateObject("Message");
    auto& rect = box.AddComponent<RectTransform>();
    rect.SetParent(&container);
    box.AddComponent<ContentSizeFitter>().verticalPadding = kPadding;
    GameObject& label = engine->CreateObject("Label");
    label.AddComponent<RectTransform>().SetParent(&rect);
    label.AddComponent<Text>().fontSize = kFont;
    return box;
  }

  TNAOTDebugMessage& Overlay(GameObject* templ) {
    return root.AddComponent<TNAOTDebugMessage>(templ);
  }

  // Reads through LayoutRect, so it suits only overlays whose clones have a RectTransform of their
  // own. For other templates that pointer is null and the y sits in FallbackTransform.
  static std::vector<float> Ys(const TNAOTDebugMessage& overlay) {
    std::vector<float> ys;
    for (const auto& e : overlay.visibleMessages()) ys.push_back(e.LayoutRect->anchoredPosition.y);
    return ys;
  }
  static std::vector<std::string> Texts(const TNAOTDebugMessage& overlay) {
    std::vector<std::string> texts;
    for (const auto& e : overlay.visibleMessages()) {
      texts.push_back(GetComponentInChildren<Text>(*e.Obj.get())->text);
    }
    return texts;
  }
};

TEST_F(OverlayFixture, SevenMessagesStackFiveAndQueueTwoUntilTheFirstFiveExpire) {
  GameObject& templ = BoxTemplate();
  TNAOTDebugMessage& overlay = Overlay(&templ);
  EXPECT_EQ(TNAOTDebugMessage::Instance(), &overlay);
  EXPECT_FALSE(templ.activeSelf()) << "the template is hidden at start";
  Frame(0.0);
  for (const char* m :
       {"m1", "<color=#ff0000>m2</color>\nsecond line", "m3", "m4", "m5", "m6\nx", "m7"}) {
    overlay.ShowMessage(m);
  }
  ASSERT_EQ(overlay.visibleMessages().size(), 5u);
  EXPECT_EQ(overlay.queuedCount(), 2u);
  // Each y is the one above minus that box's height and the gap of 20: -50 - 40 - 20 = -110, then
  // the two-line m2 gives -110 - 60 - 20 = -190, and the single lines after it step by 60.
  EXPECT_EQ(Ys(overlay), (std::vector<float>{-50, -110, -190, -250, -310}));
  EXPECT_EQ(Texts(overlay)[1], "<color=#ff0000>m2</color>\nsecond line");
  for (const auto& e : overlay.visibleMessages()) {
    // Anchors and pivot at the top centre make y the distance from the container's top edge to the
    // box's top edge, which is why heights can simply be added up.
    EXPECT_EQ(e.LayoutRect->anchorMin, (Vector2{0.5f, 1.0f}));
    EXPECT_EQ(e.LayoutRect->anchorMax, (Vector2{0.5f, 1.0f}));
    EXPECT_EQ(e.LayoutRect->pivot, (Vector2{0.5f, 1.0f}));
    EXPECT_EQ(e.LayoutRect->anchoredPosition.x, 0.0f);
    EXPECT_TRUE(e.Obj.get()->activeSelf());
  }

  Frame(4.9);
  EXPECT_EQ(overlay.visibleMessages().size(), 5u);
  Frame(0.1);  // five seconds after they were shown
  EXPECT_EQ(Texts(overlay), (std::vector<std::string>{"m6\nx", "m7"}));
  EXPECT_EQ(Ys(overlay), (std::vector<float>{-50, -130}));
  EXPECT_EQ(overlay.queuedCount(), 0u);
  // The expired instances are gone: the container holds the template and two messages.
  EXPECT_EQ(container.children().size(), 3u);
}

TEST_F(OverlayFixture, ALaterMessageSlidesToTheTopWhenTheFirstOnesExpire) {
  TNAOTDebugMessage& overlay = Overlay(&BoxTemplate());
  Frame(0.0);
  for (const char* m : {"a", "b", "c", "d"}) overlay.ShowMessage(m);
  Frame(2.0);
  overlay.ShowMessage("late");
  overlay.ShowMessage("queued");  // sixth: waits for a slot
  // Keeps the rectangle and not the index: the entry moves from place 4 to place 0 once the first
  // four expire.
  const RectTransform* late = overlay.visibleMessages()[4].LayoutRect;
  EXPECT_FLOAT_EQ(late->anchoredPosition.y, -50.0f - 4 * 60.0f);

  Frame(3.0);  // t = 5: a..d expire; "queued" is placed at once below "late"
  ASSERT_EQ(Texts(overlay), (std::vector<std::string>{"late", "queued"}));
  EXPECT_FLOAT_EQ(late->anchoredPosition.y, -290.0f) << "the slide starts from where it was";
  EXPECT_FLOAT_EQ(overlay.visibleMessages()[1].LayoutRect->anchoredPosition.y, -110.0f);
  Frame(0.125);  // half the slide time: three quarters of the way with the ease-out
  // With a quadratic ease-out, half the time gives 1 - 0.5 * 0.5 = 0.75, so y is -290 + 180 =
  // -110.
  EXPECT_FLOAT_EQ(late->anchoredPosition.y, -290.0f + 240.0f * 0.75f);
  Frame(0.125);
  EXPECT_FLOAT_EQ(late->anchoredPosition.y, -50.0f);
  EXPECT_EQ(Tweens::ActiveCount(), 0);

  Frame(1.75);  // t = 7: "late" expires, "queued" (shown at 5) stays and slides up
  ASSERT_EQ(Texts(overlay), (std::vector<std::string>{"queued"}));
  Frame(0.25);
  EXPECT_FLOAT_EQ(overlay.visibleMessages()[0].LayoutRect->anchoredPosition.y, -50.0f);
}

TEST_F(OverlayFixture, InstanceWithoutOwnRectangleMovesThroughItsTransform) {
  // Template without a rectangle of its own; its child rectangle gives the height.
  GameObject& templ = engine->CreateObject("Message");
  auto& t = templ.AddComponent<UiTransform>();
  t.SetParent(&container);
  t.localPosition = {12.0f, 0.0f, 3.0f};
  GameObject& label = engine->CreateObject("Label");
  auto& labelRect = label.AddComponent<RectTransform>();
  labelRect.SetParent(&t);
  label.AddComponent<ContentSizeFitter>().verticalPadding = kPadding;
  label.AddComponent<Text>().fontSize = kFont;
  // A second template with no rectangle at all: the default height of 80.
  GameObject& bare = engine->CreateObject("Bare");
  bare.AddComponent<UiTransform>().SetParent(&container);

  TNAOTDebugMessage& overlay = Overlay(&templ);
  Frame(0.0);
  overlay.ShowMessage("one\ntwo");
  overlay.SetMessageObject(&bare);
  overlay.ShowMessage("bare");
  overlay.ShowMessage("after bare");
  // A reference to the overlay's own list, so the size and entries read after later frames are the
  // current ones.
  const auto& entries = overlay.visibleMessages();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].LayoutRect, nullptr);
  ASSERT_NE(entries[0].FallbackTransform, nullptr);
  EXPECT_FLOAT_EQ(entries[0].Height, 60.0f);
  // Only y is written: x = 12 and z = 3 come from the template.
  EXPECT_EQ(entries[0].FallbackTransform->localPosition, (Vector3{12.0f, -50.0f, 3.0f}));
  EXPECT_FLOAT_EQ(entries[1].Height, 80.0f);
  // The step uses each entry's own height: -50 - 60 - 20 = -130, then -130 - 80 - 20 = -230 for
  // the one below the bare entry.
  EXPECT_FLOAT_EQ(entries[1].FallbackTransform->localPosition.y, -130.0f);
  EXPECT_FLOAT_EQ(entries[2].FallbackTransform->localPosition.y, -230.0f);

  Frame(2.0);
  overlay.ShowMessage("later");
  Frame(3.0);  // the first three expire; "later" slides through its transform
  ASSERT_EQ(entries.size(), 1u);
  UiTransform* later = entries[0].FallbackTransform;
  // The slide has only begun: -230 - 80 - 20 = -330 is where "later" was placed as the fourth
  // entry.
  EXPECT_FLOAT_EQ(later->localPosition.y, -330.0f);
  Frame(0.25);
  EXPECT_FLOAT_EQ(later->localPosition.y, -50.0f);
}

TEST_F(OverlayFixture, EmptyMessagesAndMissingTemplatesShowNothing) {
  TNAOTDebugMessage& overlay = Overlay(&BoxTemplate());
  overlay.ShowMessage("");
  EXPECT_TRUE(overlay.visibleMessages().empty());
  EXPECT_EQ(overlay.queuedCount(), 0u);

  // A template outside any container, then none at all: dropped without a trace.
  GameObject& loose = engine->CreateObject("Loose");
  loose.AddComponent<UiTransform>();
  for (GameObject* templ : {&loose, static_cast<GameObject*>(nullptr)}) {
    overlay.SetMessageObject(templ);
    // Seven is more than the five slots, so failed messages that took a slot or a queue place
    // would show up in the counts.
    for (int i = 0; i < 7; ++i) overlay.ShowMessage("lost");
    EXPECT_TRUE(overlay.visibleMessages().empty());
    EXPECT_EQ(overlay.queuedCount(), 0u);
  }
  EXPECT_EQ(container.children().size(), 1u) << "only the original template";
}

TEST_F(OverlayFixture, SurvivesSceneChangesAndClearsTheInstanceWhenDestroyed) {
  TNAOTDebugMessage& overlay = Overlay(&BoxTemplate());
  Frame(0.0);
  overlay.ShowMessage("kept");
  engine->LoadScene(SceneData{"Next", {}}, LoadSceneMode::Single);
  EXPECT_EQ(TNAOTDebugMessage::Instance(), &overlay);
  ASSERT_EQ(overlay.visibleMessages().size(), 1u);
  EXPECT_NE(overlay.visibleMessages()[0].Obj.get(), nullptr);
  overlay.ShowMessage("after the scene change");
  EXPECT_EQ(overlay.visibleMessages().size(), 2u);

  DestroyWithChildren(root);
  Frame(0.0);
  EXPECT_EQ(TNAOTDebugMessage::Instance(), nullptr);
  EXPECT_EQ(engine->Find("Message(Clone)"), nullptr);
}

}  // namespace
}  // namespace TN::AOT

namespace TN::AOT {
namespace {

struct DebugMessageOverlayContent : tn::test::EngineFixture {
  // Keeps the base from starting an engine, so the test can choose the screen size and build the
  // overlay during start-up.
  DebugMessageOverlayContent() : EngineFixture(NoEngineYet{}) {}
};

TEST_F(DebugMessageOverlayContent, TheModulesOwnOverlayStacksFittedMessages) {
  tn::test::EngineFixtureOptions options;
  options.device.screenWidth = 1080;
  options.device.screenHeight = 2400;
  TNAOTDebugMessage* overlay = nullptr;
  StartEngine(std::move(options), [&](tn::engine::Engine& e, tn::engine::Scene& scene) {
    overlay = &BuildDebugMessageOverlay(e, scene);
  });
  ASSERT_EQ(TNAOTDebugMessage::Instance(), overlay);
  overlay->ShowMessage("ResVersion: 1.2.3");
  overlay->ShowMessage("an escaped \\n is no line break");
  overlay->ShowMessage("two\nlines");
  const auto& entries = overlay->visibleMessages();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_FLOAT_EQ(entries[0].Height, 28.0f + 24.0f);
  EXPECT_FLOAT_EQ(entries[1].Height, 28.0f + 24.0f);
  EXPECT_FLOAT_EQ(entries[2].Height, 2 * 28.0f + 24.0f);
  // Here a line is 28 and the padding 24: two single-line boxes of 52, each with a gap of 20, put
  // the third at -50 - 144 = -194.
  EXPECT_FLOAT_EQ(entries[2].LayoutRect->anchoredPosition.y, -50.0f - 2 * (52.0f + 20.0f));
  EXPECT_FLOAT_EQ(entries[0].LayoutRect->rect().width, 864.0f);
}

}  // namespace
}  // namespace TN::AOT
