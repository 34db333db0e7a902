// One folder's verified files: the verification's results shared with snapshots, and the
// changes made since kept beside them, so a snapshot taken for a worker sees the folder as
// it was when it was taken, whatever changes after.

#include <gtest/gtest.h>

#include "assets/crypto.h"
#include "assets/package/verified_folder.h"

namespace tn::assets {
namespace {

std::string File(const char* name) { return Sha256Hex(name) + ".bundle"; }

TEST(VerifiedFolderTest, ASnapshotKeepsTheFolderAsItWasWhenTaken) {
  VerifiedFolder folder;
  folder.Add(File("early"), 9);  // before the verification ended: its results decide
  VerifiedFiles verified;
  verified.Set(File("a"), 1);
  verified.Set(File("b"), 2);
  verified.Set(File("early"), 3);
  folder.TakeVerified(std::move(verified));
  folder.Add(File("new"), 4);
  folder.Remove(File("a"));
  const VerifiedFolder::Snapshot before = folder.snapshot();
  folder.Add(File("later"), 5);
  folder.Add(File("a"), 6);  // downloaded again
  folder.Remove(File("b"));
  folder.Remove(File("new"));

  struct Case {
    const char* file;
    bool inSnapshot;
    bool now;
    uint64_t checksum;  // now
  };
  const Case cases[] = {
      {"a", false, true, 6},     {"b", true, false, 0},    {"new", true, false, 0},
      {"later", false, true, 5}, {"early", true, true, 3}, {"never", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(before.Has(File(c.file)), c.inSnapshot);
    EXPECT_EQ(folder.Has(File(c.file)), c.now);
    EXPECT_EQ(folder.Checksum(File(c.file)), c.checksum);
  }
  // Every removal counts, so a snapshot older than one can be told apart.
  EXPECT_EQ(folder.removals(), 3u);
}

}  // namespace
}  // namespace tn::assets
