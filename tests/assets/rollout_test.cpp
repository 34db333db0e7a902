// Staged rollout and recall: the bucket function, the signed release document, what a
// host-mode package makes of it against a loopback server, and the publisher's commands.

#include <gtest/gtest.h>

#include "assets/names.h"
#include "assets/package/release_document.h"
#include "tests/assets/test_support.h"
#include "tests/support/package_launch_fixture.h"

namespace tn::assets {
namespace {

using namespace tn::test;
using engine::WallTime;

// Tests staged rollout from three sides: the pure functions on plain values, a package in host
// mode that reads signed documents from a loopback server, and the publisher functions that write
// such documents. The host tests share a fixture whose versions 1.0, 2.0 and 3.0 are releases 1, 2
// and 3; a test publishes a document, launches and asks for the newest version. What a device has
// seen stays in its data folder between launches, so the order of Publish and Launch calls matters
// there. The parse and choice tests start from one shared document text.
WallTime At(const char* text) { return ParseUtcTime(text); }

TEST(RolloutBucket, SharesMatchThePercentageAndOnlyGrowWithIt) {
  constexpr int kIds = 100000;
  const int percents[] = {1, 10, 50, 100};
  int inside[4] = {};
  int overlapWithNextRelease = 0;
  for (int i = 0; i < kIds; ++i) {
    const std::string id = "install-" + std::to_string(i);
    const int bucket = RolloutBucket(id, "DefaultPackage", 7);
    // A fatal assertion ends the test at the first bad id; otherwise one broken range could report
    // up to 100000 failures.
    ASSERT_GE(bucket, 0);
    ASSERT_LT(bucket, 100);
    // Starts over for each id. The check below compares neighbouring percentages, so percents has
    // to stay in ascending order.
    bool before = false;
    for (int p = 0; p < 4; ++p) {
      const bool in = InsideRollout(id, "DefaultPackage", 7, percents[p]);
      // A device inside at a lower percentage is inside at every higher one.
      ASSERT_TRUE(!before || in) << id << " left the rollout at " << percents[p] << "%";
      before = in;
      inside[p] += in;
    }
    // Two independent 10% samples share 10% of 10%, so about 1000 of the 100000 ids should be in
    // both. A bucket that ignored the release number would give 10% here.
    if (InsideRollout(id, "DefaultPackage", 7, 10) && InsideRollout(id, "DefaultPackage", 8, 10))
      ++overlapWithNextRelease;
  }
  for (int p = 0; p < 4; ++p) {
    // At 50%, where the spread is widest, a random share over 100000 ids has a standard deviation
    // of about 0.16 points, so a tolerance of 0.5 is roughly three of them. The ids are fixed, so
    // the result does not vary between runs.
    const double share = 100.0 * inside[p] / kIds;
    EXPECT_NEAR(share, percents[p], 0.5) << percents[p] << "%";
  }
  // Each release draws a new sample: about 10% of the first 10% again, not all of them.
  EXPECT_NEAR(100.0 * overlapWithNextRelease / kIds, 1.0, 0.5);
  EXPECT_EQ(RolloutBucket("a", "DefaultPackage", 7), RolloutBucket("a", "DefaultPackage", 7));
}

// The cases below replace exact pieces of this text, so a change to its spelling or spacing has to
// be made there too. Its releases are ordered on purpose: recalled 1, stable 2, rollout 3.
const char* kDocument = R"({"package":"DefaultPackage","sequence":4,"version":"1.2.0",
  "release":3,"rolloutPercent":10,"stable":{"version":"1.1.0","release":2},
  "recalled":[1],"expires":"2027-01-31T00:00:00Z","comment":"unknown members are ignored"})";

TEST(ReleaseDocument, ReadsEveryMemberAndWritesWhatItReads) {
  const ReleaseDocument doc = ReleaseDocument::Parse(kDocument, "DefaultPackage");
  EXPECT_EQ(doc.sequence, 4u);
  EXPECT_EQ(doc.version, "1.2.0");
  EXPECT_EQ(doc.release, 3u);
  EXPECT_EQ(doc.rolloutPercent, 10);
  EXPECT_EQ(doc.stableVersion, "1.1.0");
  EXPECT_EQ(doc.stableRelease, 2u);
  EXPECT_EQ(doc.recalled, std::set<uint64_t>{1});
  EXPECT_EQ(FormatUtcTime(doc.expires), "2027-01-31T00:00:00Z");
  // The comparison is between two texts from the writer, not with kDocument, which has line breaks
  // and an unknown member that the writer need not repeat.
  const ReleaseDocument again = ReleaseDocument::Parse(doc.ToJson(), "DefaultPackage");
  EXPECT_EQ(again.ToJson(), doc.ToJson());
}

TEST(ReleaseDocument, RefusesWhatItCannotTrustNamingTheMember) {
  // Replaces the first occurrence of from. If from is not in the document, find returns npos and
  // replace throws std::out_of_range, so a stale case cannot pass unnoticed.
  const auto with = [](std::string from, const std::string& to) {
    std::string text = kDocument;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Each row breaks one thing and names a piece of the expected message. The stable release 9 is
  // above the rollout's 3. The expiry rows hold a day that does not exist (30 February), an offset
  // instead of Z, and a date without a time. The last row keeps 80 characters, so the object is
  // never closed.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {with(R"("package":"DefaultPackage")", R"("package":"Other")"), "\"package\" is not"},
      {with(R"("sequence":4,)", ""), "\"sequence\" is missing"},
      {with(R"("sequence":4)", R"("sequence":-4)"), "\"sequence\" is not a non-negative"},
      {with(R"("rolloutPercent":10)", R"("rolloutPercent":101)"), "above 100"},
      {with(R"("version":"1.2.0")", R"("version":"../x")"), "\"version\" is not a package"},
      {with(R"("release":2})", R"("release":9})"), "\"stable\" is newer"},
      {with(R"("recalled":[1])", R"("recalled":["1"])"), "\"recalled\" is not a non-negative"},
      {with("2027-01-31T00:00:00Z", "2027-02-30T00:00:00Z"), "\"expires\""},
      {with("2027-01-31T00:00:00Z", "2027-01-31T00:00:00+01:00"), "\"expires\""},
      {with("2027-01-31T00:00:00Z", "2027-01-31"), "\"expires\""},
      {std::string(kDocument).substr(0, 80), "not JSON"},
  };
  for (const auto& c : cases) {
    // Only AssetError counts as a refusal; any other exception escapes the loop and fails the
    // test.
    try {
      ReleaseDocument::Parse(c.text, "DefaultPackage");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const AssetError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // A fraction of a second is accepted on input, and the formatted text has whole seconds.
  EXPECT_EQ(FormatUtcTime(ParseUtcTime("2026-12-30T20:47:39.25Z")), "2026-12-30T20:47:39Z");
}

// An install id inside (bucket 0-9) or outside (90-99) a 10% rollout of release.
std::string IdWithBucket(bool inside, uint64_t release = 3) {
  // The loop has no limit: it relies on buckets being spread over 0 to 99, where about one id in
  // ten fits. Ids in buckets 10 to 89 are passed over.
  for (int i = 0;; ++i) {
    const std::string id = "id" + std::to_string(i);
    const int b = RolloutBucket(id, "DefaultPackage", release);
    if (inside ? b < 10 : b >= 90) return id;
  }
}

TEST(ChooseVersion, TakesTheRolloutInsideTheStableOutsideAndNothingOnceExpired) {
  ReleaseDocument doc = ReleaseDocument::Parse(kDocument, "DefaultPackage");
  const WallTime now = At("2027-01-01T00:00:00Z");
  using K = RolloutChoice::Kind;
  // Both ids are picked for release 3, the rollout in kDocument; for another release they could
  // fall in other buckets.
  const std::string in = IdWithBucket(true), out = IdWithBucket(false);
  // For Stay and Expired the expected version is the one in use. The Expired row asks at exactly
  // the document's expiry time, so that instant already counts as expired.
  const struct {
    VersionInUse inUse;
    std::string id;
    WallTime now;
    K kind;
    std::string version;
  } cases[] = {
      {{"1.0.0", 1}, in, now, K::Rollout, "1.2.0"},
      {{"1.0.0", 1}, out, now, K::Stable, "1.1.0"},  // several releases behind
      {{"1.1.0", 2}, out, now, K::Stay, "1.1.0"},
      {{"1.2.0", 3}, in, now, K::Stay, "1.2.0"},
      {{"9.0.0", 9}, in, now, K::Stay, "9.0.0"},  // ahead of the document: never down
      {{"1.0.0", 1}, in, At("2027-01-31T00:00:00Z"), K::Expired, "1.0.0"},
  };
  for (const auto& c : cases) {
    const RolloutChoice choice = ChooseVersion(doc, c.inUse, c.id, c.now);
    EXPECT_EQ(choice.kind, c.kind) << c.inUse.version << " " << c.id;
    EXPECT_EQ(choice.version, c.version) << c.inUse.version << " " << c.id;
  }
  doc.recalled.insert(3);  // a recalled release is never offered, even inside
  // The same id and version in use got 1.2.0 in the first row; with release 3 recalled the choice
  // falls to the stable release 2.
  EXPECT_EQ(ChooseVersion(doc, {"1.0.0", 1}, in, now).version, "1.1.0");
}

// --- a host-mode package against a loopback server

class RolloutHostTest : public PackageLaunchFixture {
 protected:
  // The build order gives the release numbers the tests publish, so a version added between these
  // would shift them. Only 1.0 is laid out as built-in, and the salts make the contents of the
  // three differ.
  void SetUp() override {
    m_V1 = m_Fixture.Build("1.0", ContentSpec{2, 1024, ""});  // release 1
    m_Builtin = m_Fixture.LayOut("1.0");
    m_V2 = m_Fixture.Build("2.0", ContentSpec{2, 1024, "v2"});  // release 2
    m_V3 = m_Fixture.Build("3.0", ContentSpec{2, 1024, "v3"});  // release 3
    StartServer();
    StartEngine();
  }

  // A launch's package, with the manifest of inUse active.
  std::shared_ptr<ResourcePackage> Launch(const std::string& installId,
                                          const std::string& inUse = "1.0") {
    // Starting the engine again makes each call a new launch of the same device, because the data
    // folder is kept unless a test removes it.
    StartEngine();
    auto package = AssetLibrary::CreatePackage("DefaultPackage");
    auto init = InitHostMode(*package);
    EXPECT_TRUE(init->succeeded()) << init->error();
    package->SetInstallId(installId);
    // The version choice compares the document with the version in use, so one has to be active
    // before a test requests the newest.
    auto update = Wait(package->UpdatePackageManifestAsync(inUse, 60));
    EXPECT_TRUE(update->succeeded()) << update->error();
    return package;
  }
  // Returns the finished operation without checking it, so that tests expecting a failure can read
  // its error. Newest is the form for requests that must succeed.
  std::shared_ptr<RequestPackageVersionOperation> Request(ResourcePackage& package) {
    return Wait(package.RequestPackageVersionAsync(true, 60));
  }
  std::string Newest(ResourcePackage& package) {
    auto op = Request(package);
    EXPECT_TRUE(op->succeeded()) << op->error();
    return op->packageVersion();
  }

  fs::path DocumentPath() const {
    return m_Fixture.packageFolder() / ReleaseDocumentFileName("DefaultPackage");
  }
  // The signature covers exactly the text written, so a later edit of the document file breaks it.
  // Taking any text and key lets a test publish a document signed by the wrong one.
  void Publish(const std::string& text, const Ed25519PrivateKey& key) {
    WriteText(DocumentPath(), text);
    WriteText(m_Fixture.packageFolder() / ReleaseSignatureFileName("DefaultPackage"),
              FormatSignatureFile(key.Sign(text)));
  }
  // The stable version is fixed at 1.0, release 1. The caller picks the sequence, since a device
  // refuses one lower than it has already seen.
  void Publish(uint64_t sequence, const std::string& version, uint64_t release, int percent,
               std::set<uint64_t> recalled = {}, const char* expires = "2027-01-31T00:00:00Z") {
    ReleaseDocument doc;
    doc.package = "DefaultPackage";
    doc.sequence = sequence;
    doc.version = version;
    doc.release = release;
    doc.rolloutPercent = percent;
    doc.stableVersion = "1.0";
    doc.stableRelease = 1;
    doc.recalled = std::move(recalled);
    doc.expires = At(expires);
    Publish(doc.ToJson(), m_Fixture.key);
  }
  void Unpublish() {
    fs::remove(DocumentPath());
    fs::remove(m_Fixture.packageFolder() / ReleaseSignatureFileName("DefaultPackage"));
  }

  PackageManifest m_V1, m_V2, m_V3;
};

TEST_F(RolloutHostTest, InsideTakesTheRolloutOutsideStaysAndLogsOneLine) {
  Publish(1, "2.0", 2, 10);
  // The version file names a release the document does not offer, so an answer of 3.0 would show
  // that the file had been followed.
  WriteText(m_Fixture.packageFolder() / "DefaultPackage.version", "3.0\n");  // not trusted
  // The id is picked for release 2, the one being rolled out, because the bucket depends on the
  // release number.
  auto inside = Launch(IdWithBucket(true, 2));
  EXPECT_EQ(Newest(*inside), "2.0");
  auto outside = Launch(IdWithBucket(false, 2));
  EXPECT_EQ(Newest(*outside), "1.0");
  EXPECT_TRUE(Logged(engine::LogType::Log, "outside the 10% rollout of 2.0; staying on 1.0"));
}

TEST_F(RolloutHostTest, DocumentsThatCannotBeTrustedAreIgnoredWithAWarning) {
  const auto other = Ed25519PrivateKey::Generate();
  const struct {
    const char* name;
    std::function<void()> publish;
    std::string warning;
  } cases[] = {
      {"another key", [&] { Publish(R"({"package":"DefaultPackage"})", other); },
       "is not signed by the package key"},
      {"cut",
       [&] {
         // The document is signed properly first and then halved, while the signature file still
         // belongs to the whole text.
         Publish(1, "3.0", 3, 100);
         const std::string text = ReadText(DocumentPath());
         WriteText(DocumentPath(), text.substr(0, text.size() / 2));
       },
       "is not signed by the package key"},
      {"over the size limit",
       [&] {
         // The 1100 numbers from 100 to 1199 take 3500 digits and 1099 commas, 4599 bytes, which
         // is over the limit before any other member. The signature is valid, so size is the only
         // reason to refuse.
         std::set<uint64_t> many;
         for (uint64_t r = 100; r < 1200; ++r) many.insert(r);
         Publish(1, "3.0", 3, 100, many);
       },
       "the release document is over 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EndEngine();                                     // its workers may still write records
    fs::remove_all(m_Fixture.temp.path() / "data");  // a device that never saw a document
    c.publish();
    auto package = Launch("any");
    // Where no device has seen a document, the version file still decides.
    EXPECT_EQ(Newest(*package), "3.0");
    EXPECT_TRUE(Logged(engine::LogType::Warning, c.warning));
    EXPECT_TRUE(Logged(engine::LogType::Warning, "ignored, the version file decides"));
  }
}

TEST_F(RolloutHostTest, OnceADocumentWasSeenNoDocumentOrAnOlderOneMeansNoUpdate) {
  // This launch makes sequence 5 the highest one seen. The data folder is not wiped in this test,
  // so the later launches are measured against it.
  Publish(5, "2.0", 2, 100);
  EXPECT_EQ(Newest(*Launch("any")), "2.0");

  Unpublish();  // a mirror deleting the document cannot widen the rollout
  // The version file is still on the server, so falling back to it would make this request
  // succeed. The operation is held by its own pointer and can be read after the temporary package
  // is gone.
  auto failed = Request(*Launch("any"));
  EXPECT_FALSE(failed->succeeded());
  EXPECT_NE(failed->error().find("the server has no release document; no update"),
            std::string::npos)
      << failed->error();

  Publish(4, "3.0", 3, 100);  // a replayed older copy
  failed = Request(*Launch("any"));
  EXPECT_FALSE(failed->succeeded());
  EXPECT_NE(failed->error().find("sequence 4 is older than sequence 5 already seen"),
            std::string::npos)
      << failed->error();

  // A sequence above 5 is accepted again, so the two refusals did not block later updates.
  Publish(6, "3.0", 3, 100);
  EXPECT_EQ(Newest(*Launch("any")), "3.0");
}

TEST_F(RolloutHostTest, RecallsAreKeptAcrossLaunchesAndARecalledReleaseIsNeverPrepared) {
  Publish(1, "2.0", 2, 100);
  auto package = Launch("any", "2.0");
  EXPECT_EQ(Newest(*package), "2.0");
  EXPECT_FALSE(package->IsRecalled(2));

  // The recall reaches a running package through an ordinary version request, and it names the
  // very release in use.
  Publish(2, "3.0", 3, 100, {2});
  EXPECT_EQ(Newest(*package), "3.0");
  EXPECT_TRUE(package->IsRecalled(2));

  // A later document that forgets the recall does not lift it.
  Publish(3, "3.0", 3, 100, {});
  package = Launch("any");
  // This launch has not requested a version yet, so the recall comes from what the device kept
  // from document 2.
  EXPECT_TRUE(package->IsRecalled(2));
  EXPECT_EQ(Newest(*package), "3.0");
  EndEngine();
  // With this folder gone, the prepare cannot use a manifest left there by the earlier launch of
  // 2.0. The engine is ended first so that none of its workers write during the removal.
  fs::remove_all(m_Fixture.temp.path() / "data/tn_assets/DefaultPackage/manifests");
  package = Launch("any");
  auto prepare = package->PrepareVersionAsync("2.0", 60);
  EXPECT_TRUE(Frames([&] { return prepare->isDone(); }));
  EXPECT_FALSE(prepare->succeeded());
  EXPECT_NE(prepare->error().find("DefaultPackage 2.0 release 2 was recalled; refusing it"),
            std::string::npos)
      << prepare->error();
}

TEST_F(RolloutHostTest, AnExpiredDocumentTakesNothingNewWarnsOnceAndItsRecallsStillApply) {
  // Both the document and the version file name 3.0, so an answer of 1.0 shows that neither was
  // followed. The request is made twice to show that the warning is not repeated.
  Publish(1, "3.0", 3, 100, {2}, "2025-12-31T00:00:00Z");
  auto package = Launch("any");
  EXPECT_EQ(Newest(*package), "1.0");
  EXPECT_EQ(Newest(*package), "1.0");
  EXPECT_TRUE(package->IsRecalled(2));
  int warnings = 0;
  for (const auto& line : logLines)
    warnings += line.text.find("expired at 2025-12-31T00:00:00Z") != std::string::npos;
  EXPECT_EQ(warnings, 1);
}

// --- the publisher

class ReleasePublishingTest : public ::testing::Test {
 protected:
  PackageFixture f;
  WallTime expires = At("2027-01-31T00:00:00Z");
  std::string VersionFile() { return ReadText(f.packageFolder() / "DefaultPackage.version"); }
};

TEST_F(ReleasePublishingTest, RolloutKeepsTheVersionFileOnTheReleaseEveryDeviceHas) {
  f.Build("1.0.0");
  f.Build("1.1.0", ContentSpec{2, 1024, "b"});
  ASSERT_EQ(VersionFile(), "1.1.0\n");
  // Version 9.9.9 was never built. The next call still gets sequence 1, so a refused rollout uses
  // up no number.
  EXPECT_THROW(RolloutRelease(f.root, "DefaultPackage", "9.9.9", 10, expires, f.key), AssetError);

  auto c = RolloutRelease(f.root, "DefaultPackage", "1.0.0", 100, expires, f.key);
  EXPECT_EQ(c.document.sequence, 1u);
  EXPECT_TRUE(c.versionFileLowered);  // 1.1.0 was never rolled out: no device follows it yet
  f.Build("1.2.0", ContentSpec{2, 1024, "c"});
  EXPECT_EQ(VersionFile(), "1.0.0\n");  // build leaves it to the document

  // Below 100% the version fully rolled out before, 1.0.0, becomes the stable one and the version
  // file stays on it. At 100%, below, the rollout is its own stable version and the file moves up
  // to it.
  c = RolloutRelease(f.root, "DefaultPackage", "1.2.0", 10, expires, f.key);
  EXPECT_EQ(c.document.sequence, 2u);
  EXPECT_EQ(c.document.rolloutPercent, 10);
  EXPECT_EQ(c.document.stableVersion, "1.0.0");
  EXPECT_EQ(VersionFile(), "1.0.0\n");
  c = RolloutRelease(f.root, "DefaultPackage", "1.2.0", 100, expires, f.key);
  EXPECT_EQ(c.document.stableVersion, "1.2.0");
  EXPECT_EQ(VersionFile(), "1.2.0\n");
  // 1.1.0 is release 2, below release 3, which is already out to everyone.
  EXPECT_THROW(RolloutRelease(f.root, "DefaultPackage", "1.1.0", 50, expires, f.key), AssetError);

  // What it signs, a device verifies.
  const std::string text = ReadText(f.packageFolder() / "DefaultPackage.release.json");
  const std::string sig = ReadText(f.packageFolder() / "DefaultPackage.release.json.sig");
  EXPECT_TRUE(TrustedKeys(Ed25519PublicKey::FromPemText(f.publicPem))
                  .Verify(text, ParseSignatureFile(sig)));
}

// The two rollouts take sequences 1 and 2 and the two recalls 3 and 4. The refused recall of
// release 9, which does not exist, takes none.
TEST_F(ReleasePublishingTest, RecallOfTheRolloutMovesEverythingToTheNewestReleaseNotRecalled) {
  f.Build("1.0.0");
  f.Build("1.1.0", ContentSpec{2, 1024, "b"});
  f.Build("1.2.0", ContentSpec{2, 1024, "c"});
  RolloutRelease(f.root, "DefaultPackage", "1.1.0", 100, expires, f.key);
  RolloutRelease(f.root, "DefaultPackage", "1.2.0", 20, expires, f.key);
  EXPECT_THROW(RecallRelease(f.root, "DefaultPackage", 9, expires, f.key), AssetError);

  // Release 3 was at 20%, so the version file was still on 1.1.0 and does not have to move.
  auto c = RecallRelease(f.root, "DefaultPackage", 3, expires, f.key);
  EXPECT_EQ(c.document.version, "1.1.0");
  EXPECT_EQ(c.document.rolloutPercent, 100);
  EXPECT_EQ(c.document.recalled, std::set<uint64_t>{3});
  EXPECT_FALSE(c.versionFileLowered);

  // With releases 2 and 3 both recalled only 1.0.0 is left, and this time the version file has to
  // go down from 1.1.0.
  c = RecallRelease(f.root, "DefaultPackage", 2, expires, f.key);
  EXPECT_EQ(c.document.version, "1.0.0");
  EXPECT_TRUE(c.versionFileLowered);
  EXPECT_EQ(VersionFile(), "1.0.0\n");
  EXPECT_EQ(c.document.sequence, 4u);
  // A recalled release cannot be rolled out again, even though its build still exists.
  EXPECT_THROW(RolloutRelease(f.root, "DefaultPackage", "1.2.0", 100, expires, f.key), AssetError);
}

}  // namespace
}  // namespace tn::assets
