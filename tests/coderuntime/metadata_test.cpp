/*
 * Builds supplementary metadata blobs in memory and loads them through the interpreter, checking
 * the result code, the last error text and whether the assembly counts as loaded. Good blobs come
 * from the interface entries the module lists for its own assemblies; bad ones are made by adding
 * or dropping an entry or by editing the text. What has been loaded is process-wide state, so the
 * fixture resets it around each test. Within a test the order of loads matters, because a second
 * load for the same assembly gives a different result.
 */
#include <algorithm>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "coderuntime/interpreter.h"
#include "coderuntime/metadata_blob.h"
#include "coderuntime/own_assemblies.h"
#include "engine/static_reset.h"

namespace tn::code {
namespace {

using ::testing::HasSubstr;

// The span borrows the string's storage, so the string must outlive every use of the result.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

const OwnAssembly& EngineAssembly() {
  const OwnAssembly* own = OwnAssemblies::Find("Tovana.Engine");
  EXPECT_NE(own, nullptr);
  return *own;
}

std::string BlobOf(const std::string& assembly, std::vector<std::string> entries) {
  return WriteMetadataBlob({assembly, std::move(entries)});
}

class MetadataTest : public ::testing::Test {
 protected:
  // Resetting on both sides keeps these tests independent of whatever ran before them in the
  // process and leaves nothing loaded for the next.
  void SetUp() override { engine::StaticResets::RunAll(); }
  void TearDown() override { engine::StaticResets::RunAll(); }

  static MetadataLoadResult Load(const std::string& blob, MetadataMatchMode mode) {
    return Interpreter::LoadSupplementaryMetadata(Bytes(blob), mode);
  }
};

TEST_F(MetadataTest, BlobRoundTripsSortedAndUnique) {
  // The repeated, unordered input shows that the writer sorts and removes duplicates itself;
  // callers need not prepare the entries.
  const std::string text = BlobOf("Tovana.Json", {"b.two", "a.one", "b.two"});
  const MetadataReadResult read = ReadMetadataBlob(Bytes(text));
  ASSERT_EQ(read.status, MetadataReadStatus::Ok) << read.error;
  EXPECT_EQ(read.blob.assembly, "Tovana.Json");
  EXPECT_EQ(read.blob.entries, (std::vector<std::string>{"a.one", "b.two"}));
  EXPECT_THROW(BlobOf("Tovana.Json", {"has space"}), std::invalid_argument);
  EXPECT_THROW(BlobOf("", {}), std::invalid_argument);
}

// The second load uses the other mode and still gives AlreadyLoaded: an assembly is recorded once,
// not once per mode.
TEST_F(MetadataTest, EveryOwnAssemblyLoadsInBothModesOnceEach) {
  for (const OwnAssembly& own : OwnAssemblies::All()) {
    const std::string blob = BlobOf(own.simpleName, own.interfaceEntries);
    EXPECT_FALSE(Interpreter::HasSupplementaryMetadata(own.simpleName));
    EXPECT_EQ(Load(blob, MetadataMatchMode::Exact), MetadataLoadResult::OK) << own.simpleName;
    EXPECT_TRUE(Interpreter::HasSupplementaryMetadata(own.simpleName));
    EXPECT_EQ(Load(blob, MetadataMatchMode::Superset), MetadataLoadResult::AlreadyLoaded);
  }
  // Without this reset the load below would give AlreadyLoaded instead of OK.
  engine::StaticResets::RunAll();
  const OwnAssembly& first = OwnAssemblies::All().front();
  EXPECT_FALSE(Interpreter::HasSupplementaryMetadata(first.simpleName));
  EXPECT_EQ(Load(BlobOf(first.simpleName, first.interfaceEntries), MetadataMatchMode::Superset),
            MetadataLoadResult::OK);
}

TEST_F(MetadataTest, SupersetModeAcceptsAModuleThatOffersMoreExactModeDoesNot) {
  // Content built against an older module that lacked the last entry.
  std::vector<std::string> older = EngineAssembly().interfaceEntries;
  // Guarantees that the shortened list still has an entry, so the blob tests a smaller interface
  // and not an empty one.
  ASSERT_GT(older.size(), 1u);
  older.pop_back();
  const std::string blob = BlobOf("Tovana.Engine", older);

  // Exact goes first because a refused load must record nothing; had it done so, the Superset load
  // would not return OK.
  EXPECT_EQ(Load(blob, MetadataMatchMode::Exact), MetadataLoadResult::InterfaceMismatch);
  EXPECT_THAT(Interpreter::LastMetadataError(), HasSubstr("offers"));
  EXPECT_FALSE(Interpreter::HasSupplementaryMetadata("Tovana.Engine"));
  EXPECT_EQ(Load(blob, MetadataMatchMode::Superset), MetadataLoadResult::OK);
  // A successful load clears the message left by the refusal before it.
  EXPECT_TRUE(Interpreter::LastMetadataError().empty());
}

TEST_F(MetadataTest, BothModesRefuseAnInterfaceTheModuleDoesNotOffer) {
  std::vector<std::string> newer = EngineAssembly().interfaceEntries;
  newer.emplace_back("tn.engine.NotInThisModule");
  const std::string blob = BlobOf("Tovana.Engine", newer);
  for (const auto mode : {MetadataMatchMode::Exact, MetadataMatchMode::Superset}) {
    EXPECT_EQ(Load(blob, mode), MetadataLoadResult::InterfaceMismatch);
    EXPECT_THAT(Interpreter::LastMetadataError(), HasSubstr("tn.engine.NotInThisModule"));
  }
  EXPECT_FALSE(Interpreter::HasSupplementaryMetadata("Tovana.Engine"));
}

TEST_F(MetadataTest, RefusesBlobsThatAreDamagedForeignOrOfAnotherFormat) {
  const std::string good = BlobOf("Tovana.Engine", EngineAssembly().interfaceEntries);
  std::string flipped = good;
  // Offset 3 skips "tn." and turns the "e" of "engine" into "d". The line stays readable text, so
  // it takes the digest to notice the change.
  flipped[flipped.find("tn.engine.") + 3] ^= 0x01;
  // Written by hand because BlobOf would sort the entries.
  std::string unsorted = "tn-metadata 1\nassembly Tovana.Engine\nentry b\nentry a\n";
  std::string futureFormat = good;
  // Replaces the 13 characters of "tn-metadata 1" and leaves the rest of the blob alone.
  futureFormat.replace(0, 13, "tn-metadata 2");

  const struct {
    const char* name;
    std::string bytes;
    // A plain integer, so that cases can pass 2 and -1, which have no matching mode.
    std::int32_t mode;
    MetadataLoadResult expected;
    const char* detail;
  } cases[] = {
      {"empty", "", 1, MetadataLoadResult::BadImage, "empty"},
      {"not metadata",
       "\x7f"
       "ELF\x02\x01\x01",
       1, MetadataLoadResult::BadImage, "no tn-metadata header"},
      {"flipped byte", flipped, 1, MetadataLoadResult::BadImage, "digest does not match"},
      {"no digest", good.substr(0, good.find("digest ")), 1, MetadataLoadResult::BadImage,
       "truncated"},
      {"cut digest", good.substr(0, good.size() - 5), 1, MetadataLoadResult::BadImage, "truncated"},
      {"data after digest", good + "entry x\n", 1, MetadataLoadResult::BadImage,
       "after its digest"},
      {"unsorted but signed", unsorted + "digest " + std::string(64, '0') + "\n", 1,
       MetadataLoadResult::BadImage, "not sorted"},
      {"future format", futureFormat, 1, MetadataLoadResult::UnsupportedFormatVersion,
       "version '2'"},
      {"not our assembly", BlobOf("Some.Other.Library", {"x"}), 1,
       MetadataLoadResult::NotAheadOfTimeAssembly, "not an ahead-of-time assembly"},
      {"hot-update assembly", BlobOf("HotUpdate", {}), 0,
       MetadataLoadResult::NotAheadOfTimeAssembly, "not an ahead-of-time"},
      {"mode 2", good, 2, MetadataLoadResult::InvalidMatchMode, "neither 0"},
      {"mode -1", good, -1, MetadataLoadResult::InvalidMatchMode, "matching mode -1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Interpreter::LoadSupplementaryMetadata(Bytes(c.bytes), c.mode), c.expected) << c.name;
    EXPECT_THAT(Interpreter::LastMetadataError(), HasSubstr(c.detail)) << c.name;
  }
  // None of the refusals above, including those given an intact blob with a bad mode, may leave
  // the assembly marked as loaded.
  EXPECT_FALSE(Interpreter::HasSupplementaryMetadata("Tovana.Engine"));
}

TEST_F(MetadataTest, ResultCodesHaveNames) {
  EXPECT_EQ(MetadataLoadResultName(MetadataLoadResult::OK), "OK");
  EXPECT_EQ(MetadataLoadResultName(MetadataLoadResult::InterfaceMismatch), "InterfaceMismatch");
  EXPECT_EQ(MetadataLoadResultName(MetadataLoadResult::AlreadyLoaded), "AlreadyLoaded");
  // A value outside the enumeration still gets a printable name.
  EXPECT_EQ(MetadataLoadResultName(static_cast<MetadataLoadResult>(99)), "Unknown");
}

TEST_F(MetadataTest, OwnAssemblyInterfacesAreSortedUniqueAndNamed) {
  // Pins the number of own assemblies; the runtime tests pin the same number, so adding one means
  // changing both.
  ASSERT_EQ(OwnAssemblies::All().size(), 7u);
  for (const OwnAssembly& own : OwnAssemblies::All()) {
    EXPECT_FALSE(own.interfaceEntries.empty()) << own.simpleName;
    // Looks for a neighbouring pair whose left entry is greater than or equal to the right.
    // Finding none proves strict ascending order, so one search rules out disorder ("b", "a") and
    // duplicates ("b", "b").
    EXPECT_TRUE(std::ranges::adjacent_find(own.interfaceEntries, std::greater_equal<>()) ==
                own.interfaceEntries.end())
        << own.simpleName;
    // Compares addresses: Find must hand out the listed object itself, not a copy.
    EXPECT_EQ(OwnAssemblies::Find(own.simpleName), &own);
  }
  EXPECT_EQ(OwnAssemblies::Find("tovana.engine"), nullptr);
}

}  // namespace
}  // namespace tn::code
