/*
 * Polls sequence and parallel launch nodes by hand over leaf children whose done flag and failure
 * the test sets between polls. Table rows go through RunCase, which changes the children, polls
 * the composite, and compares its answers and the start and end lines it logged. The log is the
 * only record of start and end order, so the console records are cleared before each phase that is
 * checked. Separate tests cover nested failure text, blank reasons, the log line format, float
 * text and null children.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/number_text.h"
#include "launch/framework/parallel_entrance_node.h"
#include "launch/framework/sequence_entrance_node.h"
#include "launch/framework/work_entrance_node.h"
#include "tests/support/engine_fixture.h"

namespace TovaCommon {
namespace {

// A leaf whose done flag and failure the test sets by hand between polls.
class ScriptedNode : public WorkEntranceNode {
 public:
  // The two texts are checked in different places: log lines show the name ("start B"), while a
  // composite's failure reason shows the class name ("ChildB: x").
  ScriptedNode(std::string name, std::string className)
      : WorkEntranceNode(std::move(name)), m_ClassName(std::move(className)) {}
  // The view points into m_ClassName, so it is valid only while the node lives.
  std::string_view className() const override { return m_ClassName; }
  // Counts the call before answering, so a test can tell how often a composite polled this child.
  // Only the flag decides the answer; a failure mark does not make the leaf done.
  bool isDone() override {
    ++polls;
    return done;
  }
  bool done = false;
  int polls = 0;

 private:
  std::string m_ClassName;
};

// Reads node events back from the host's recorded console lines.
struct NodeFixture : tn::test::EngineFixture {
  // The console lines from the end of the boot on.
  NodeFixture() { host.ClearRecords(); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const tn::test::HostConsoleLine& line : host.ConsoleLines()) out.push_back(line.text);
    return out;
  }

  // The node log lines in short form: "start A", "end A". Format: "[Tag::Start]Name time:..."
  std::vector<std::string> Events() const {
    // For "[Tag::Start]A time:1.5" the positions are colons 4, close 11 and space 13, so kind is
    // the 5 characters from 6, "Start", and name the 1 character from 12, "A".
    std::vector<std::string> events;
    for (const std::string& line : Lines()) {
      const size_t colons = line.find("::");
      const size_t close = line.find(']');
      const size_t space = line.find(" time:");
      // Lines of another shape are skipped. The close > space check also keeps the unsigned length
      // space - close - 1 from wrapping around.
      if (line.empty() || line[0] != '[' || colons == std::string::npos ||
          close == std::string::npos || space == std::string::npos || close > space) {
        continue;
      }
      const std::string kind = line.substr(colons + 2, close - colons - 2);
      const std::string name = line.substr(close + 1, space - close - 1);
      if (kind == "Start") events.push_back("start " + name);
      if (kind == "OnEnd") events.push_back("end " + name);
    }
    return events;
  }
};

// Builds children A, B, C... (class names ChildA, ChildB, ...) and keeps raw pointers.
struct Children {
  // Owns the children until a composite takes the list. Moving it leaves the nodes where they are,
  // so the raw pointers stay usable for as long as the composite keeps them.
  EntranceNodeList list;
  std::vector<ScriptedNode*> nodes;
  explicit Children(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string letter(1, static_cast<char>('A' + i));
      auto node = std::make_unique<ScriptedNode>(letter, "Child" + letter);
      nodes.push_back(node.get());
      list.push_back(std::move(node));
    }
  }
};

// One poll of a script: what changes in the children first, then what the poll says.
struct Poll {
  std::vector<int> finish;                        // children that report done
  std::vector<std::pair<int, std::string>> fail;  // children marked failed
  bool done;
  bool failed;
};

// A table row: the children to build, the polls to play, and the events expected before and after
// End().
struct CompositeCase {
  const char* name;
  int children;
  // When false, RunCase calls neither Start() nor End(), so the row polls a node that was never
  // started.
  bool start;
  std::vector<Poll> polls;
  std::string reason;  // failureReason after the polls
  std::vector<std::string> eventsBeforeEnd;
  std::vector<std::string> eventsAfterEnd;
};

// Plays one row on a fresh composite of either kind; Composite only has to accept a name and a
// child list. Both traces name the row and the poll when a check fails.
template <typename Composite>
void RunCase(NodeFixture& fixture, const CompositeCase& c) {
  SCOPED_TRACE(c.name);
  fixture.host.ClearRecords();
  Children children(c.children);
  Composite node("Root", std::move(children.list));
  if (c.start) node.Start();
  for (size_t i = 0; i < c.polls.size(); ++i) {
    SCOPED_TRACE("poll " + std::to_string(i));
    const Poll& p = c.polls[i];
    for (int f : p.finish) children.nodes[static_cast<size_t>(f)]->done = true;
    // MarkFailed leaves the done flag alone, so a row can make one child both done and failed, as
    // the failing sequence row does with child 1.
    for (const auto& [index, reason] : p.fail)
      children.nodes[static_cast<size_t>(index)]->MarkFailed(reason);
    // The poll comes first because it is what moves the composite on; hasFailed() is then read
    // from the state the poll left.
    EXPECT_EQ(node.isDone(), p.done);
    EXPECT_EQ(node.hasFailed(), p.failed);
  }
  EXPECT_EQ(node.failureReason(), c.reason);
  EXPECT_EQ(fixture.Events(), c.eventsBeforeEnd);
  // Drops the events already checked, so the last comparison sees just what End() logs.
  fixture.host.ClearRecords();
  if (c.start) node.End();
  EXPECT_EQ(fixture.Events(), c.eventsAfterEnd);
}

// A poll steps past one finished child at most: three finished children answer false, false, true,
// and a fourth poll stays true without logging again. A child still running, or the failed one, is
// ended by End() before the root's own end line.
TEST_F(NodeFixture, SequenceScripts) {
  const std::vector<CompositeCase> cases = {
      {"polled before start is not done", 2, false, {{{0, 1}, {}, false, false}}, "", {}, {}},
      {"no children: done at the first poll, End ends nothing",
       0,
       true,
       {{{}, {}, true, false}},
       "",
       {"start Root"},
       {"end Root"}},
      {"three children done at once take three polls, one child per poll",
       3,
       true,
       {{{0, 1, 2}, {}, false, false},
        {{}, {}, false, false},
        {{}, {}, true, false},
        {{}, {}, true, false}},
       "",
       {"start Root", "start A", "end A", "start B", "end B", "start C", "end C"},
       {"end Root"}},
      {"second child fails: done and failed, third never starts, B ended by End",
       3,
       true,
       {{{0}, {}, false, false}, {{1}, {{1, "x"}}, true, true}, {{}, {}, true, true}},
       "ChildB: x",
       {"start Root", "start A", "end A", "start B"},
       {"end B", "end Root"}},
      {"a child not yet done keeps the sequence running",
       2,
       true,
       {{{}, {}, false, false}, {{}, {}, false, false}, {{0}, {}, false, false}},
       "",
       {"start Root", "start A", "end A", "start B"},
       {"end B", "end Root"}},
  };
  for (const auto& c : cases) RunCase<SequenceEntranceNode>(*this, c);
}

// All children start before one is ended, and a failure alone does not make the node done. The
// reported reason follows list order, not marking order: child 2 is marked first, yet child 1's
// "disk full" is returned.
TEST_F(NodeFixture, ParallelScripts) {
  const std::vector<CompositeCase> cases = {
      {"never done before start", 0, false, {{{}, {}, false, false}}, "", {}, {}},
      {"no children: done at the first poll",
       0,
       true,
       {{{}, {}, true, false}},
       "",
       {"start Root"},
       {"end Root"}},
      {"each child ended at the first poll that sees it done; End ends the rest once",
       3,
       true,
       {{{1}, {}, false, false}, {{}, {}, false, false}, {{0}, {}, false, false}},
       "",
       {"start Root", "start A", "start B", "start C", "end B", "end A"},
       {"end C", "end Root"}},
      {"all children done: done, each ended once",
       2,
       true,
       {{{0, 1}, {}, true, false}, {{}, {}, true, false}},
       "",
       {"start Root", "start A", "start B", "end A", "end B"},
       {"end Root"}},
      {"failed never-done children: not done, first failed child in list order",
       3,
       true,
       {{{}, {{2, "late"}, {1, "disk full"}}, false, true}},
       "ChildB: disk full",
       {"start Root", "start A", "start B", "start C"},
       {"end A", "end B", "end C", "end Root"}},
  };
  for (const auto& c : cases) RunCase<ParallelEntranceNode>(*this, c);
}

TEST_F(NodeFixture, ParallelPollsEveryChildEveryTime) {
  Children children(3);
  ParallelEntranceNode node("Root", std::move(children.list));
  node.Start();
  // The first child stays unfinished on purpose: a poll that stopped at it would leave the other
  // two with a count of 0 instead of 2.
  children.nodes[0]->done = false;
  EXPECT_FALSE(node.isDone());
  EXPECT_FALSE(node.isDone());
  for (ScriptedNode* child : children.nodes) EXPECT_EQ(child->polls, 2);
  node.End();
  // Not running any more: no failure is reported, the reason text still is.
  children.nodes[0]->MarkFailed("x");
  EXPECT_FALSE(node.hasFailed());
  EXPECT_EQ(node.failureReason(), "ChildA: x");
}

TEST_F(NodeFixture, NestedFailureReasonsReadAsAChain) {
  auto leaf = std::make_unique<ScriptedNode>("leaf", "AssetInitNode");
  // Taken before the move below, since the leaf must still be marked once the tree owns it.
  ScriptedNode* leafPtr = leaf.get();
  auto inner = std::make_unique<SequenceEntranceNode>("Inner", MakeNodeList(std::move(leaf)));
  auto parallel = std::make_unique<ParallelEntranceNode>("Loads", MakeNodeList(std::move(inner)));
  SequenceEntranceNode root("EntranceLaunchNode", MakeNodeList(std::move(parallel)));
  root.Start();
  EXPECT_FALSE(root.isDone());
  leafPtr->MarkFailed("no package");
  // The inner sequence notices on its own poll, which the parallel node runs and which
  // makes the parallel node done; the root must still stop on the failure rather than
  // finish as if the launch had succeeded.
  EXPECT_TRUE(root.isDone());
  EXPECT_TRUE(root.hasFailed());
  // Each level puts its child's class name in front, from the outside in; the root's own class
  // name is not part of its reason.
  EXPECT_EQ(root.failureReason(),
            "ParallelEntranceNode: SequenceEntranceNode: AssetInitNode: no package");
  host.ClearRecords();
  root.End();
  // The inner sequence and the leaf were already ended during the failing poll, before the records
  // were cleared, so End() has only these two left to log.
  EXPECT_EQ(Events(), (std::vector<std::string>{"end Loads", "end EntranceLaunchNode"}));
}

// Only wholly blank text is replaced; " x " keeps its spaces. A leaf reports its failure even
// though it was never started.
TEST_F(NodeFixture, MarkFailedTurnsBlankReasonsIntoUnknown) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "unknown"}, {"   ", "unknown"}, {"\t\r\n", "unknown"}, {"x", "x"}, {" x ", " x "}};
  for (const auto& [reason, expected] : cases) {
    ScriptedNode node("n", "N");
    EXPECT_FALSE(node.hasFailed());
    node.MarkFailed(reason);
    EXPECT_TRUE(node.hasFailed()) << '"' << reason << '"';
    EXPECT_EQ(node.failureReason(), expected);
    EXPECT_FALSE(node.isDone()) << "marking sets no done flag";
  }
}

TEST_F(NodeFixture, LogLinesCarryTagFrameTimeAndTruncatedDuration) {
  ScriptedNode plain("AssetInitNode", "AssetInitNode");
  // The third constructor argument gives the tag in the brackets; without it the line shows the
  // base tag, as the plain node's "WorkEntranceNode" does.
  SequenceEntranceNode tagged("EntranceLaunchNode", "EntranceLaunch", {});
  clock->Advance(1.5);
  // Running a frame makes the advanced clock the new frame time, so both start lines read 1.5.
  engine->RunFrame();
  plain.Start();
  tagged.Start();
  clock->Advance(0.0129);  // 12.9 ms: the cost is truncated to 12
  engine->RunFrame();
  plain.End();
  // No frame runs after this step. The end line therefore still shows time 1.5129, while the cost
  // follows the clock: 0.0129 + 2.0 s is 2012.9 ms, cut to 2012.
  clock->Advance(2.0);
  tagged.End();  // frame time is the frame's start, not the clock now
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "[WorkEntranceNode::Start]AssetInitNode time:1.5",
                         "[EntranceLaunch::Start]EntranceLaunchNode time:1.5",
                         "[WorkEntranceNode::OnEnd]AssetInitNode time:1.5129 cost:12",
                         "[EntranceLaunch::OnEnd]EntranceLaunchNode time:1.5129 cost:2012",
                     }));
}

// The text is the shortest digits that read back as the same float. 123456789 is stored as
// 123456792, for which the eight digits 12345679 suffice, so a zero fills the last place. The
// exponent form appears at 1E+09 and 1E-05, with at least two exponent digits.
TEST(EntranceNodeText, FloatTextMatchesTheHostRuntime) {
  const std::vector<std::pair<float, std::string>> cases = {
      {0.0f, "0"},
      {1.5f, "1.5"},
      {0.1f, "0.1"},
      {100.0f, "100"},
      {123456789.0f, "123456790"},
      {1e9f, "1E+09"},
      {0.0001f, "0.0001"},
      {0.00001f, "1E-05"},
      {1e20f, "1E+20"},
      {-2.25f, "-2.25"},
      {16.016666f, "16.016666"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(tn::text::FloatText(value), expected);
}

TEST(EntranceNodeConstruction, NullChildrenAreRefused) {
  EntranceNodeList withNull;
  withNull.push_back(nullptr);
  EXPECT_THROW(SequenceEntranceNode("s", std::move(withNull)), std::invalid_argument);
  ParallelEntranceNode parallel("p");
  EXPECT_THROW(parallel.Append(nullptr), std::invalid_argument);
  // The refused child must not be left in the list.
  EXPECT_EQ(parallel.childCount(), 0u);
}

}  // namespace
}  // namespace TovaCommon
