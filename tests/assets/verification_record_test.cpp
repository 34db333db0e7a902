// The verification record's text (the form this module writes, and every other form a
// device may hold), bundle names held as digests, and the verified files a start hands
// back.

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/crypto.h"
#include "assets/names.h"
#include "assets/verification.h"
#include "tests/support/memory_file_system.h"

namespace tn::assets {
namespace {

namespace fs = std::filesystem;

// Tests the values that carry verification results from one start to the next: the record kept as
// JSON text, the digest form of a bundle name, and the set of verified files. Record texts are put
// together from raw member strings, so the cases can hold damaged or oddly ordered forms that the
// writer does not produce. One test seeds a record for an in-memory folder and runs a whole
// verification from it; the others work on values alone.
const std::string kA = std::string(64, 'a') + ".bundle";
// The names differ only in their repeated digit, so they sort from kA to kD; the expected text of
// a written record depends on that order.
const std::string kB = std::string(64, 'b') + ".bundle";
const std::string kC = std::string(64, 'c') + ".bundle";
const std::string kD = std::string(64, 'd') + ".bundle";
constexpr int64_t kTime = 1766460000000000000;

// The members go in as they are, with no escaping or checking, which is what lets a case hold an
// invalid number.
std::string Entry(const std::string& name, const std::string& members) {
  return "\"" + name + "\":{" + members + "}";
}
std::string Record(const std::vector<std::string>& entries) {
  std::string out = R"({"format":1,"files":{)";
  // Before the first entry the text ends with the opening brace of files, so no comma is added;
  // each entry ends with a closing brace, so the next one gets a comma.
  for (const std::string& e : entries) out += (out.back() == '{' ? "" : ",") + e;
  return out + "}}";
}

// What a record read from text vouches for: each entry's name, its stat, and its checksum
// (nullopt for an entry kept without one).
struct Want {
  std::string name;
  engine::FileStat stat;
  std::optional<uint64_t> checksum;
};

void ExpectRecord(const VerificationRecord& record, const std::vector<Want>& want,
                  const std::string& label) {
  // The size catches entries that should have been dropped. It also shows that an entry without a
  // checksum was kept, since Matches gives only nullopt for it.
  EXPECT_EQ(record.size(), want.size()) << label;
  for (const Want& w : want) {
    EXPECT_EQ(record.Matches(w.name, w.stat), w.checksum) << label << ": " << w.name;
  }
}

TEST(VerificationRecordTest, ReadsItsOwnTextAndEveryOtherFormAlike) {
  VerificationRecord written;
  // kB is set before kA so that the expected text shows sorting rather than insertion order. Its
  // checksum of 1 shows the padding to 16 hex digits, and its time shows that negative values are
  // kept.
  written.Set(kB, {0, -5}, 1);
  written.Set(kA, {4096, kTime}, 0x9f86d081884c7d65);
  const std::string text = written.ToText();
  ASSERT_EQ(text, Record({Entry(kA, R"("size":4096,"mtimeNs":1766460000000000000,)"
                                    R"("xxh3":"9f86d081884c7d65")"),
                          Entry(kB, R"("size":0,"mtimeNs":-5,"xxh3":"0000000000000001")")}))
      << "written in the order of the names";
  const std::vector<Want> both = {{kA, {4096, kTime}, 0x9f86d081884c7d65}, {kB, {0, -5}, 1}};
  const std::string a = R"("size":4096,"mtimeNs":1766460000000000000,"xxh3":"9f86d081884c7d65")";

  struct Case {
    const char* label;
    std::string text;
    std::vector<Want> want;
  };
  // A bad entry is dropped on its own, while text that is not valid JSON gives an empty record.
  // 18446744073709551616 is 2^64, one past the largest size, and 9223372036854775808 is 2^63, one
  // past the largest time; the row after them holds the limits that still fit. Cutting three
  // characters removes only closing braces, so kA's entry is still complete, yet nothing is taken
  // from it.
  const Case cases[] = {
      {"as written", text, both},
      {"with a line end after it", text + "\n", both},
      {"empty", Record({}), {}},
      {"spaced out",
       "{ \"format\": 1,\n  \"files\": { \"" + kA +
           "\": { \"size\": 4096, \"mtimeNs\": 1766460000000000000, \"xxh3\": "
           "\"9f86d081884c7d65\" } } }",
       {both[0]}},
      {"members in another order",
       R"({"files":{")" + kA +
           R"(":{"xxh3":"9f86d081884c7d65","mtimeNs":1766460000000000000,"size":4096}},"format":1})",
       {both[0]}},
      {"an older entry without a checksum",
       Record({Entry(kA, R"("size":4096,"mtimeNs":1766460000000000000)"),
               Entry(kB, R"("size":0,"mtimeNs":-5,"xxh3":"0000000000000001")")}),
       {{kA, {4096, kTime}, std::nullopt}, both[1]}},
      {"an upper-case checksum",
       Record(
           {Entry(kA, R"("size":4096,"mtimeNs":1766460000000000000,"xxh3":"9F86D081884C7D65")")}),
       {both[0]}},
      {"a name twice: the last counts",
       Record({Entry(kA, R"("size":1,"mtimeNs":1,"xxh3":"0000000000000001")"), Entry(kA, a)}),
       {both[0]}},
      {"names that are not bundle files",
       Record({Entry("x.bundle", a), Entry(std::string(64, 'A') + ".bundle", a),
               Entry(kB, R"("size":0,"mtimeNs":-5,"xxh3":"0000000000000001")")}),
       {both[1]}},
      {"numbers out of range or not integers",
       Record({Entry(kA, R"("size":18446744073709551616,"mtimeNs":1,"xxh3":"0000000000000001")"),
               Entry(kB, R"("size":-1,"mtimeNs":1,"xxh3":"0000000000000001")"),
               Entry(kC, R"("size":1,"mtimeNs":1.5,"xxh3":"0000000000000001")"),
               Entry(kD, R"("size":1,"mtimeNs":9223372036854775808,"xxh3":"0000000000000001")")}),
       {}},
      {"the largest numbers",
       Record({Entry(kA, R"("size":18446744073709551615,"mtimeNs":9223372036854775807,)"
                         R"("xxh3":"ffffffffffffffff")"),
               Entry(kB, R"("size":0,"mtimeNs":-9223372036854775807,"xxh3":"0000000000000002")"),
               Entry(kC, R"("size":0,"mtimeNs":-9223372036854775808,"xxh3":"0000000000000003")")}),
       {{kA, {UINT64_MAX, INT64_MAX}, UINT64_MAX},
        {kB, {0, -INT64_MAX}, 2},
        {kC, {0, INT64_MIN}, 3}}},
      {"a leading zero (not JSON)",
       Record({Entry(kA, R"("size":04096,"mtimeNs":1,"xxh3":"0000000000000001")")}),
       {}},
      {"cut short", text.substr(0, text.size() - 3), {}},
      {"text after the record", text + "x", {}},
  };
  for (const Case& c : cases) ExpectRecord(VerificationRecord::Parse(c.text), c.want, c.label);
  // Reading the written text and writing it again gives the same bytes, so a record that did not
  // change keeps its text.
  EXPECT_EQ(VerificationRecord::Parse(text).ToText(), text);
}

// A start whose record vouches for every file hands that record back as it was and every
// file verified, whether it reads the record beside the listing or before it.
TEST(VerificationRecordTest, AWarmStartKeepsItsRecordOnOneLaneAndOnMany) {
  const fs::path folder = "/cache/bundles";
  auto files = std::make_shared<test::MemoryFileSystem>();
  VerificationRecord seed;
  std::vector<std::string> names;
  for (const char* bytes : {"one", "two", "three"}) {
    names.push_back(Sha256Hex(bytes) + ".bundle");
    files->AddFile(folder / names.back(), bytes);
    // The stat is taken from the file system after the file was added, because a record vouches
    // for a file only while size and time both match.
    seed.Set(names.back(), *files->Stat(folder / names.back()), Checksum64(bytes));
  }
  files->AddFile("/cache/verified.json", seed.ToText());
  // Both rounds use the same files and record, so the second also shows that the first left them
  // fit to be trusted.
  for (const int lanes : {1, 4}) {
    auto job =
        FolderVerification::StartWithRecordFile(folder, "/cache/verified.json", lanes, true, files);
    job->Wait();
    // Starts empty, so text equal to the seed's can only have come from the record file through
    // Apply.
    VerificationRecord record;
    const VerifiedFiles verified = job->Apply(record);
    EXPECT_EQ(record.ToText(), seed.ToText()) << lanes;
    EXPECT_EQ(verified.size(), 3u) << lanes;
    EXPECT_EQ(verified.at(names[1]), Checksum64("two")) << lanes;
    EXPECT_EQ(job->stats().recorded, 3u);
    EXPECT_EQ(job->stats().trusted, 3u);
    // No file had to be hashed: the checksums in the result were taken from the record.
    EXPECT_EQ(job->stats().hashed, 0u);
  }
}

// Only the first name is well formed. The others each break one thing: upper-case digits, a letter
// that is not hex, another ending, an extra ending, 63 digits, a zero byte inside, and a slash as
// the last digit.
TEST(BundleIdTest, HoldsExactlyTheBundleFileNamesInTheirOrder) {
  const std::string hash = Sha256Hex("x");
  for (const std::string& name :
       {hash + ".bundle", std::string(64, 'A') + ".bundle", hash.substr(1) + "g.bundle",
        hash + ".patch", hash + ".bundle.part", hash.substr(0, 63) + ".bundle",
        hash.substr(0, 10) + std::string(1, '\0') + hash.substr(11) + ".bundle",
        hash.substr(0, 63) + "/.bundle"}) {
    // The expected result is IsBundleFileName's answer rather than a listed one, so the two checks
    // have to change together.
    const std::optional<BundleId> id = BundleId::FromFileName(name);
    EXPECT_EQ(id.has_value(), IsBundleFileName(name)) << name;
    if (id) {
      EXPECT_EQ(id->FileName(), name);
    }
  }
  // Names are sorted as text and ids by their own comparison. The orders agree because lower-case
  // hex digits sort as text in the order of their values.
  std::vector<std::string> sorted;
  std::vector<BundleId> ids;
  for (const char* bytes : {"q", "w", "e", "r", "t", "y"}) {
    sorted.push_back(Sha256Hex(bytes) + ".bundle");
    ids.push_back(*BundleId::FromFileName(sorted.back()));
  }
  std::sort(sorted.begin(), sorted.end());
  std::sort(ids.begin(), ids.end());
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i].FileName(), sorted[i]);
}

// kB is in both sets, so the merge has to replace 2 with 20, while kA is kept and kC is added:
// three files in all. The refused notes.txt leaves no entry behind.
TEST(VerifiedFilesTest, LooksUpByNameAndMergesWithTheNewerChecksum) {
  VerifiedFiles files;
  EXPECT_TRUE(files.Set(kA, 1));
  EXPECT_TRUE(files.Set(kB, 2));
  EXPECT_FALSE(files.Set("notes.txt", 3)) << "only bundle files are verified";
  VerifiedFiles later;
  later.Set(kB, 20);
  later.Set(kC, 30);
  files.Merge(std::move(later));
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(files.at(kA), 1u);
  EXPECT_EQ(files.at(kB), 20u);
  EXPECT_EQ(files.Find(kC), 30u);
  EXPECT_EQ(files.count("notes.txt"), 0u);
  // at throws for an unknown name, whereas count answers 0.
  EXPECT_THROW((void)files.at(kD), std::out_of_range);
  files.Erase(kA);
  EXPECT_EQ(files.count(kA), 0u);
}

}  // namespace
}  // namespace tn::assets
