// The flat map of bundle files against std::map doing the same: thousands of random
// insertions, replacements and removals over few names, so entries collide, wrap around
// the end of the array and are moved back into the holes removals leave.

#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/bundle_map.h"
#include "assets/crypto.h"

namespace tn::assets {
namespace {

TEST(BundleMapTest, AgreesWithAnOrderedMapThroughRandomChanges) {
  std::vector<BundleId> ids;
  for (int i = 0; i < 40; ++i)
    ids.push_back(*BundleId::FromFileName(Sha256Hex(std::to_string(i)) + ".bundle"));
  std::mt19937 random(11);
  BundleMap<int> map;
  std::map<BundleId, int> model;
  for (int step = 0; step < 20000; ++step) {
    const BundleId& id = ids[random() % ids.size()];
    const int value = static_cast<int>(random() % 1000);
    switch (random() % 4) {
      case 0:
        EXPECT_EQ(map.try_emplace(id, value), model.try_emplace(id, value).second);
        break;
      case 1:
        map.insert_or_assign(id, value);
        model.insert_or_assign(id, value);
        break;
      default:
        EXPECT_EQ(map.erase(id), model.erase(id) == 1);
        break;
    }
    ASSERT_EQ(map.size(), model.size()) << "step " << step;
    for (const BundleId& each : ids) {
      const int* found = map.find(each);
      const auto it = model.find(each);
      ASSERT_EQ(found != nullptr, it != model.end()) << "step " << step << ": " << each.FileName();
      if (found) {
        ASSERT_EQ(*found, it->second);
      }
    }
  }
  std::map<BundleId, int> visited;
  map.ForEach([&](const BundleId& id, int value) { visited.emplace(id, value); });
  EXPECT_EQ(visited, model);
  BundleMap<int> copy = map;
  EXPECT_TRUE(copy == map);
  if (!model.empty()) copy.insert_or_assign(model.begin()->first, -1);
  EXPECT_FALSE(copy == map);
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.find(ids[0]), nullptr);
  // Moved from, a map is empty and still usable.
  BundleMap<int> taken = std::move(copy);
  EXPECT_EQ(taken.size(), model.size());
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): what a move leaves is the point
  EXPECT_EQ(copy.find(ids[0]), nullptr);
  EXPECT_FALSE(copy.erase(ids[0]));
  copy.insert_or_assign(ids[0], 1);
  EXPECT_EQ(*copy.find(ids[0]), 1);
}

// Growing from empty past many doublings keeps every entry.
TEST(BundleMapTest, KeepsEveryEntryAsItGrows) {
  BundleMap<size_t> map;
  std::vector<BundleId> ids;
  for (size_t i = 0; i < 5000; ++i) {
    ids.push_back(*BundleId::FromFileName(Sha256Hex("file " + std::to_string(i)) + ".bundle"));
    ASSERT_TRUE(map.try_emplace(ids.back(), i));
  }
  EXPECT_EQ(map.size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    const size_t* found = map.find(ids[i]);
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(*found, i);
  }
}

}  // namespace
}  // namespace tn::assets
