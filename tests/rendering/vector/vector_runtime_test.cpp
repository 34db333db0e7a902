/*
 * Checks the vector runtime from plain functions up to recorded draws, on one shared artboard and
 * animation. Pose and AdvanceTime are tried alone first, then a Renderer built from the same two
 * constants records into a command buffer. Its queue is reached by type and field name through
 * Members, which lets the test watch the shapes move between recordings. The last tests cover that
 * lookup and the texture a descriptor makes for a queue.
 */
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "engine/render.h"
#include "engine/static_reset.h"
#include "rendering/vector/artboard.h"
#include "rendering/vector/members.h"
#include "rendering/vector/renderer.h"

namespace tn::vector {
namespace {

const Artboard Board{"Board",
                     100,
                     100,
                     {{"square", 0x112233FF, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},
                      {"dot", 0xFFFFFFFF, {{50, 50}}}}};

// Each key is time, x, y. The second track names shape 7, which the two-shape board lacks, so Pose
// has to skip it.
const LinearAnimation Slide{
    "slide", 2.0, true, {{0, {{0.5, 0, 0}, {1.5, 20, -10}}}, {7, {{0, 1, 1}}}}};

TEST(VectorPoseTest, OffsetsFollowTheKeyframesAndHoldOutsideThem) {
  struct Case {
    double time;
    float x;
    float y;
  };
  // The times lie before the first key, on it, halfway, on the last key and after it. Halfway, at
  // 1.0, the blend of (0, 0) and (20, -10) is (10, -5).
  for (const Case& c : {Case{0.0, 0, 0}, Case{0.5, 0, 0}, Case{1.0, 10, -5}, Case{1.5, 20, -10},
                        Case{2.0, 20, -10}}) {
    SCOPED_TRACE(c.time);
    const std::vector<Path> paths = Pose(Board, &Slide, c.time);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].fill, 0x112233FFu);
    EXPECT_EQ(paths[0].outline[2], (Point{10 + c.x, 10 + c.y}));
    EXPECT_EQ(paths[1].outline[0], (Point{50, 50})) << "a track naming no shape moves nothing";
  }
  EXPECT_EQ(Pose(Board, nullptr, 1.0)[0].outline, Board.shapes[0].outline);
}

TEST(VectorPoseTest, TimeWrapsWhenLoopingAndHoldsAtTheEndOtherwise) {
  LinearAnimation once = Slide;
  once.loop = false;
  // 1.5 + 1.0 = 2.5 overshoots the 2.0 duration by 0.5: looping wraps to 0.5, the other copy stops
  // at 2.0.
  EXPECT_DOUBLE_EQ(AdvanceTime(Slide, 1.5, 1.0), 0.5);
  EXPECT_DOUBLE_EQ(AdvanceTime(once, 1.5, 1.0), 2.0);
  EXPECT_DOUBLE_EQ(AdvanceTime(LinearAnimation{}, 0, 1.0), 0.0);
}

TEST(VectorRendererTest, RecordsOneDrawPerPathAndKeepsDrawingTheMovingPose) {
  Renderer renderer(std::make_shared<const Artboard>(Board), &Slide);
  engine::CommandBuffer buffer("pass");
  renderer.AddToCommandBuffer(buffer, false);
  ASSERT_EQ(buffer.commands().size(), 2u);
  EXPECT_TRUE(buffer.commands()[0].ends_with(":0 fill=#112233FF points=4")) << buffer.commands()[0];

  const auto field = Members::FindInstanceField(Renderer::TypeName, Renderer::RenderQueueFieldName);
  ASSERT_NE(field, nullptr);
  const auto queue = std::any_cast<std::shared_ptr<RenderQueue>>(field->GetValue(renderer));
  renderer.Advance(1.0);
  // Nothing was recorded since Advance, so the queue already handed out must itself show the new
  // pose.
  EXPECT_EQ(queue->paths()[0].outline[0], (Point{10, -5}));

  // A one-shot recording lets go of the queued paths.
  renderer.AddToCommandBuffer(buffer, true);
  // The buffer is not cleared between recordings: two more draws make four.
  EXPECT_EQ(buffer.commands().size(), 4u);
  EXPECT_TRUE(queue->paths().empty());
  renderer.ReleaseResources();
  renderer.AddToCommandBuffer(buffer, false);
  EXPECT_EQ(buffer.commands().size(), 4u);
}

TEST(VectorMembersTest, FieldsAreFoundByTypeAndNameOnlyAsWhatTheyAre) {
  EXPECT_EQ(Members::FindStaticField(Renderer::TypeName, Renderer::RenderQueueFieldName), nullptr)
      << "an instance field is no static one";
  EXPECT_EQ(Members::FindInstanceField(Renderer::TypeName, "m_Other"), nullptr);
  const auto field = Members::FindInstanceField(Renderer::TypeName, Renderer::RenderQueueFieldName);
  ASSERT_NE(field, nullptr);
  const RenderQueue notARenderer;
  // An object of another type must give an empty value, not a misread member.
  EXPECT_FALSE(field->GetValue(notARenderer).has_value());
  EXPECT_FALSE(field->GetValue().has_value());
  EXPECT_FALSE(field->SetValue(std::any(1)));

  // A build without the member, until the runtime is loaded afresh.
  Members::Unregister(Renderer::TypeName, Renderer::RenderQueueFieldName);
  EXPECT_EQ(Members::FindInstanceField(Renderer::TypeName, Renderer::RenderQueueFieldName),
            nullptr);
  // The reset also puts the field back for tests that run later in the same process.
  engine::StaticResets::RunAll();
  EXPECT_NE(Members::FindInstanceField(Renderer::TypeName, Renderer::RenderQueueFieldName),
            nullptr);
}

TEST(VectorTextureTest, TheDescriptorMakesAnUncreatedTextureOfItsSize) {
  const auto texture = TextureDescriptor::For(128, 64).CreateRenderTexture();
  EXPECT_EQ(texture->width(), 128);
  EXPECT_EQ(texture->height(), 64);
  EXPECT_EQ(texture->format(), engine::RenderTextureFormat::ARGB32);
  EXPECT_FALSE(texture->IsCreated());
  RenderQueue queue;
  queue.UpdateTexture(texture);
  EXPECT_TRUE(texture->IsCreated());
  // A null texture is ignored and the queue keeps the one it had.
  queue.UpdateTexture(nullptr);
  EXPECT_EQ(queue.texture(), texture);
}

}  // namespace
}  // namespace tn::vector
