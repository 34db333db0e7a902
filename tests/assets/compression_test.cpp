// Compressed bundle entries: the container's codecs, what the builder writes with and
// without compression, and a module that reads only plain manifests meeting a compressed
// version.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "assets/asset_error.h"
#include "assets/bundle.h"
#include "assets/bundle_patch.h"
#include "assets/names.h"
#include "assets/zstd_codec.h"
#include "test_support.h"
#include "tests/support/package_launch_fixture.h"

namespace tn::assets {
namespace {

using namespace tn::test;

std::string Magic(const fs::path& file) { return ReadText(file).substr(0, 8); }

TEST(BundleCodecTest, EveryCodecAndKindRoundTrips) {
  const std::string scene = R"({"name":"S","objects":[{"name":"Root","components":[]}]})";
  const std::string repetitive(100000, 'x');
  const std::string random = RandomBytes(5000, 3);
  for (Codec codec : {Codec::None, Codec::Zstd}) {
    SCOPED_TRACE(static_cast<int>(codec));
    BundleWriter w;
    std::vector<std::pair<std::string, std::string>> expected;
    for (AssetKind kind :
         {AssetKind::Raw, AssetKind::ShaderVariants, AssetKind::Scene, AssetKind::Template}) {
      for (const std::string* payload : {&scene, &repetitive, &random}) {
        const std::string location =
            std::string(AssetKindName(kind)) + std::to_string(expected.size());
        if (codec == Codec::Zstd) {
          w.Add(location, kind, ZstdCompress(*payload, kZstdLevel), Codec::Zstd, payload->size());
        } else {
          w.Add(location, kind, *payload);
        }
        expected.emplace_back(location, *payload);
      }
    }
    // An empty entry, and one stored as it is beside compressed ones.
    w.Add("empty", AssetKind::Raw, codec == Codec::Zstd ? ZstdCompress("", kZstdLevel) : "", codec,
          0);
    w.Add("plain", AssetKind::Raw, "as it is");
    expected.emplace_back("empty", "");
    expected.emplace_back("plain", "as it is");
    const std::string bytes = w.Finish();
    EXPECT_EQ(bytes.substr(0, 8), codec == Codec::Zstd ? "TNBNDL02" : "TNBNDL01");
    std::optional<BundleView> copy;
    {
      const BundleView view = BundleView::Parse(bytes);
      EXPECT_EQ(view.version(), codec == Codec::Zstd ? 2 : 1);
      copy = view;  // the decompressed bytes outlive the view they were parsed into
    }
    ASSERT_EQ(copy->entries().size(), expected.size());
    for (const auto& [location, payload] : expected) {
      const BundleEntry* e = copy->Find(location);
      ASSERT_NE(e, nullptr) << location;
      EXPECT_TRUE(e->data == payload) << location;
    }
    EXPECT_EQ(copy->Find("plain")->codec, Codec::None);
  }
}

// What a table claims is checked before anything is allocated for it, and a frame that
// does not decode to exactly its entry's bytes is refused with the entry's name.
TEST(BundleCodecTest, BombsAndDamagedEntriesAreRefusedClearly) {
  const std::string zeros(1 << 20, '\0');
  const std::string frame = ZstdCompress(zeros, kZstdLevel);
  std::string flipped = frame;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);
  std::string cut = frame.substr(0, frame.size() - 6);
  struct Case {
    const char* what;
    std::string stored;
    uint64_t original;
    const char* error;
  };
  const Case cases[] = {
      {"a few bytes claiming more than a bundle may hold", frame, kMaxBundleOriginalBytes + 1,
       "would make its bundle decompress to more than 4294967296 bytes"},
      {"a frame larger than its entry says", frame, 100,
       "the zstd frame declares 1048576 bytes, its entry 100"},
      {"a damaged frame", flipped, zeros.size(), "damaged zstd data"},
      {"a frame cut short", cut, zeros.size(), "damaged zstd data"},
      {"no frame at all", "not zstd at all", 15, "not a zstd frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BundleWriter w;
    w.Add("Blob", AssetKind::Raw, c.stored, Codec::Zstd, c.original);
    try {
      BundleView::Parse(w.Finish());
      ADD_FAILURE() << "parsed";
    } catch (const AssetError& e) {
      EXPECT_NE(std::string(e.what()).find("entry \"Blob\""), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // The table's own fields: an unknown codec, and two sizes for an entry stored as it is.
  BundleWriter w;
  w.Add("Blob", AssetKind::Raw, frame, Codec::Zstd, zeros.size());
  const std::string good = w.Finish();
  const size_t codecAt = 8 + 4 + 2 + 4 + 1;
  std::string unknown = good;
  unknown[codecAt] = 7;
  EXPECT_THROW(BundleView::Parse(unknown), AssetError);
  std::string twoSizes = good;
  twoSizes[codecAt] = 0;
  EXPECT_THROW(BundleView::Parse(twoSizes), AssetError);
  EXPECT_EQ(BundleView::Parse(good).Find("Blob")->data, zeros);
}

// Entries decompressed on several threads, in any order, give what one thread gives, and
// of several damaged entries the first in the table is the one reported.
TEST(BundleCodecTest, EntriesDecompressedOnSeveralThreadsMatchAndReportTheFirstDamage) {
  const auto onThreads = [](size_t count, const std::function<void(size_t)>& body) {
    std::vector<std::thread> threads;
    for (size_t i = count; i-- > 0;) threads.emplace_back(body, i);  // the last one first
    for (std::thread& t : threads) t.join();
  };
  std::vector<std::string> payloads;
  for (uint32_t i = 0; i < 4; ++i)
    payloads.push_back(RandomBytes(3000, i) + std::string(50000, 'a' + i));
  const auto build = [&](const std::vector<size_t>& damaged) {
    BundleWriter w;
    for (size_t i = 0; i < payloads.size(); ++i) {
      std::string frame = ZstdCompress(payloads[i], kZstdLevel);
      if (std::find(damaged.begin(), damaged.end(), i) != damaged.end())
        frame.resize(frame.size() / 2);
      w.Add("Entry" + std::to_string(i), AssetKind::Raw, frame, Codec::Zstd, payloads[i].size());
    }
    w.Add("Plain", AssetKind::Raw, "as it is");
    return w.Finish();
  };
  const std::string good = build({});
  const BundleView view = BundleView::Parse(good, kMaxBundleOriginalBytes, onThreads);
  for (size_t i = 0; i < payloads.size(); ++i)
    EXPECT_TRUE(view.Find("Entry" + std::to_string(i))->data == payloads[i]) << i;
  EXPECT_EQ(view.Find("Plain")->data, "as it is");

  try {
    BundleView::Parse(build({1, 3}), kMaxBundleOriginalBytes, onThreads);
    ADD_FAILURE() << "parsed";
  } catch (const AssetError& e) {
    EXPECT_NE(std::string(e.what()).find("entry \"Entry1\""), std::string::npos) << e.what();
  }
}

class CompressedBuildTest : public ::testing::Test {
 protected:
  PackageFixture m_Fixture;
  TrustedKeys Keys() const { return TrustedKeys::FromPemText(m_Fixture.publicPem); }
};

// By default what gets smaller is compressed and the version says format 2; without
// compression the version is what every module reads. Either verifies and loads the same
// assets.
TEST_F(CompressedBuildTest, CompressesWhatGetsSmallerAndSaysSoInTheManifest) {
  const PackageManifest zstd = m_Fixture.Build("1.0", ContentSpec{1, 64 * 1024, ""});
  EXPECT_EQ(zstd.format, 2u);
  EXPECT_EQ(zstd.zstdLevel, kZstdLevel);
  const fs::path folder = m_Fixture.packageFolder();
  auto bundleOf = [](const PackageManifest& m, const std::string& location) {
    return m.bundles[m.FindAsset(location)->bundleIndex];
  };
  // The scenes' JSON compresses; random bytes do not, and their bundle stays version 1.
  EXPECT_EQ(Magic(folder / bundleOf(zstd, "HomePage").file), "TNBNDL02");
  EXPECT_EQ(Magic(folder / bundleOf(zstd, "Blob0").file), "TNBNDL01");
  VerifyPackage(m_Fixture.root, "DefaultPackage", "1.0", Keys());

  PublishOptions plain;
  plain.compression = Compression::None;
  const PackageManifest none = m_Fixture.Build("2.0", ContentSpec{1, 64 * 1024, ""}, plain);
  EXPECT_EQ(none.format, 1u);
  const std::string text = ReadText(folder / ManifestFileName("DefaultPackage", "2.0"));
  EXPECT_NE(text.find("\"format\":1"), std::string::npos);
  EXPECT_EQ(text.find("zstdLevel"), std::string::npos);
  for (const ManifestBundle& b : none.bundles) EXPECT_EQ(Magic(folder / b.file), "TNBNDL01");
  EXPECT_EQ(none.content, zstd.content) << "the same assets, whatever their storage";
  EXPECT_LT(bundleOf(zstd, "HomePage").size, bundleOf(none, "HomePage").size);
  VerifyPackage(m_Fixture.root, "DefaultPackage", "2.0", Keys());

  // Rebuilding a published version with the other storage would change its bytes.
  try {
    m_Fixture.Build("2.0", ContentSpec{1, 64 * 1024, ""});
    ADD_FAILURE() << "rebuilt with other options";
  } catch (const AssetError& e) {
    EXPECT_NE(std::string(e.what()).find("other options"), std::string::npos) << e.what();
  }
}

// A format-1 manifest that names a compressed bundle would be adopted by an older module
// that cannot read it: verify refuses it even with a good signature.
TEST_F(CompressedBuildTest, VerifyRefusesACompressedBundleUnderAPlainManifest) {
  m_Fixture.Build("1.0");
  const fs::path path = m_Fixture.packageFolder() / ManifestFileName("DefaultPackage", "1.0");
  PackageManifest m = PackageManifest::Parse(ReadText(path), "DefaultPackage", "1.0");
  m.format = 1;
  m.zstdLevel = 0;
  const std::string text = m.ToJson();
  WriteText(path, text);
  WriteText(m_Fixture.packageFolder() / SignatureFileName("DefaultPackage", "1.0"),
            FormatSignatureFile(m_Fixture.key.Sign(text)));
  try {
    VerifyPackage(m_Fixture.root, "DefaultPackage", "1.0", Keys());
    ADD_FAILURE() << "verified";
  } catch (const AssetError& e) {
    EXPECT_NE(std::string(e.what()).find("is compressed, but the manifest is format 1"),
              std::string::npos)
        << e.what();
  }
}

// A device with a module that reads format 1 only, as modules before compression do: a
// compressed version is refused when it is prepared or updated to, before any of its
// bundles is fetched, and the device stays on its version.
class OlderModuleTest : public PackageLaunchFixture {
 protected:
  void SetUp() override {
    PublishOptions plain;
    plain.compression = Compression::None;
    m_Fixture.Build("1.0", ContentSpec{}, plain);
    m_Builtin = m_Fixture.LayOut("1.0");
    m_Fixture.Build("2.0", ContentSpec{2, 4096, "v2"});
    StartServer();
    m_NewestManifestFormat = 1;
    StartEngine();
  }
};

TEST_F(OlderModuleTest, RefusesACompressedVersionAndStaysOnItsOwn) {
  auto package = AssetLibrary::CreatePackage("DefaultPackage");
  auto init = InitHostMode(*package);
  ASSERT_TRUE(init->succeeded()) << init->error();
  auto update = package->UpdatePackageManifestAsync("1.0", 5);
  ASSERT_TRUE(Frames([&] { return update->isDone(); }));
  ASSERT_TRUE(update->succeeded()) << update->error();

  auto prepare = package->PrepareVersionAsync("2.0", 5);
  ASSERT_TRUE(Frames([&] { return prepare->isDone(); }));
  EXPECT_EQ(prepare->status(), OperationStatus::Failed);
  EXPECT_NE(prepare->error().find("unsupported format 2"), std::string::npos) << prepare->error();
  auto adopt = package->UpdatePackageManifestAsync("2.0", 5);
  ASSERT_TRUE(Frames([&] { return adopt->isDone(); }));
  EXPECT_EQ(adopt->status(), OperationStatus::Failed);
  EXPECT_EQ(package->activeVersion(), "1.0");
  EXPECT_FALSE(fs::exists(m_Fixture.temp.path() / "data/tn_assets/DefaultPackage/manifests" /
                          ManifestFileName("DefaultPackage", "2.0")));
  for (const RecordedRequest& r : m_Server->requests())
    EXPECT_FALSE(IsBundleFileName(r.file)) << "fetched " << r.file;
  AssetHandle h = package->LoadAssetAsync("HotUpdate.dll");
  ASSERT_TRUE(Frames([&] { return h.isDone(); }));
  EXPECT_EQ(h.status(), OperationStatus::Succeeded) << h.lastError();
}

// A patch makes the newer bundle's exact bytes from the older one: changed, new and
// dropped entries, compressed or not; against another base it fails.
TEST(BundlePatchTest, MakesTheNewerBundleFromTheOlderAndNothingFromAnotherBase) {
  const std::string code = RandomBytes(200000, 5);
  std::string changed = code;
  changed.replace(100000, 11, "new version");
  const std::string scene(50000, 's');
  BundleWriter older;
  older.Add("HotUpdate.dll", AssetKind::Raw, code);
  older.Add("HomePage", AssetKind::Scene, ZstdCompress(scene, kZstdLevel), Codec::Zstd,
            scene.size());
  older.Add("Dropped", AssetKind::Raw, "gone");
  BundleWriter newer;
  newer.Add("HotUpdate.dll", AssetKind::Raw, changed);
  newer.Add("HomePage", AssetKind::Scene, ZstdCompress(scene + "x", kZstdLevel), Codec::Zstd,
            scene.size() + 1);
  newer.Add("Added", AssetKind::Template, ZstdCompress(scene, kZstdLevel), Codec::Zstd,
            scene.size());
  const std::string from = older.Finish(), to = newer.Finish();
  const std::string patch = MakeBundlePatch(from, to, kZstdLevel);
  EXPECT_LT(patch.size(), to.size() / 50);
  EXPECT_TRUE(ApplyBundlePatch(from, patch, kZstdLevel) == to);

  BundleWriter other;
  other.Add("HotUpdate.dll", AssetKind::Raw, RandomBytes(200000, 6));
  other.Add("HomePage", AssetKind::Scene, scene);
  EXPECT_THROW(ApplyBundlePatch(other.Finish(), patch, kZstdLevel), AssetError);
  std::string damaged = patch;
  damaged[damaged.size() - 20] = static_cast<char>(damaged[damaged.size() - 20] ^ 0x10);
  EXPECT_THROW(ApplyBundlePatch(from, damaged, kZstdLevel), AssetError);
  EXPECT_THROW(ApplyBundlePatch(from, patch.substr(0, patch.size() - 3), kZstdLevel), AssetError);
}

// A device that holds 1.0 updates to 2.0, whose code bundle changed in one place: it
// downloads the patch instead of the bundle and loads the new assembly. When the patch is
// missing, damaged or made from another base, it downloads the whole bundle once, with a
// line saying why.
class PatchUpdateTest : public PackageLaunchFixture {
 protected:
  void SetUp() override {
    // An assembly that compresses (its bundle is TNBNDL02) but not to nothing.
    m_Code = RandomBytes(128 * 1024, 11) + std::string(128 * 1024, 'c');
    BuildWithCode("0.9", m_Code.substr(0, 128 * 1024) + "0.9", {});
    BuildWithCode("1.0", m_Code, {});
    m_Builtin = m_Fixture.LayOut("1.0");
    m_NewCode = m_Code;
    m_NewCode.replace(1000, 12, "greeting 2.0");
    m_V2 = BuildWithCode("2.0", m_NewCode, {"0.9", "1.0"});
    StartServer();
  }
  PackageManifest BuildWithCode(const std::string& version, const std::string& code,
                                std::vector<std::string> patchFrom) {
    const fs::path content = m_Fixture.temp.path() / ("content_" + version);
    const fs::path recipe = WriteContent(content, ContentSpec{1, 4096, ""});
    WriteText(content / "bin/HotUpdate.dll", code);
    PublishOptions options;
    options.patchFrom = std::move(patchFrom);
    return BuildPackage(Recipe::Load(recipe), version, m_Fixture.key, m_Fixture.root, options)
        .manifest;
  }
  const ManifestBundle& CodeBundle() const {
    return m_V2.bundles[m_V2.FindAsset("HotUpdate.dll")->bundleIndex];
  }
  // A launch on a fresh data folder that updates to 2.0 and loads its assembly.
  std::string UpdateAndLoadCode() {
    EndEngine();
    fs::remove_all(m_Fixture.temp.path() / "data");
    StartEngine();
    auto package = AssetLibrary::CreatePackage("DefaultPackage");
    InitHostMode(*package);
    auto update = package->UpdatePackageManifestAsync("2.0", 5);
    EXPECT_TRUE(Frames([&] { return update->isDone(); }));
    EXPECT_TRUE(update->succeeded()) << update->error();
    AssetHandle h = package->LoadAssetAsync("HotUpdate.dll");
    EXPECT_TRUE(Frames([&] { return h.isDone(); }));
    EXPECT_EQ(h.status(), OperationStatus::Succeeded) << h.lastError();
    // The assembly outlives its bundle, decompressed bytes included.
    const std::shared_ptr<Asset> object = h.assetObject();
    h.Release();
    package->TryUnloadUnusedAsset("HotUpdate.dll", 10);
    EXPECT_EQ(package->loadedBundleCount(), 0u);
    const auto* raw = object ? object->As<RawDataAsset>() : nullptr;
    return raw ? std::string(raw->bytes()) : std::string();
  }
  std::string WarningsText() const {
    std::string out;
    for (const auto& line : logLines)
      if (line.type == engine::LogType::Warning) out += line.text + "\n";
    return out;
  }
  size_t Requests(const std::string& file) const {
    size_t n = 0;
    for (const RecordedRequest& r : m_Server->requests()) n += r.file == file;
    return n;
  }

  std::string m_Code, m_NewCode;
  PackageManifest m_V2;
};

TEST_F(PatchUpdateTest, DownloadsThePatchOrElseTheWholeBundleOnce) {
  const ManifestBundle& code = CodeBundle();
  ASSERT_EQ(code.patches.size(), 2u) << "from 0.9 and from 1.0";
  const BundlePatch& from10 = code.patches[1];
  EXPECT_LT(from10.size * 10, code.size);
  // Unchanged bundles get no patch.
  const ManifestBundle& scenes = m_V2.bundles[m_V2.FindAsset("HomePage")->bundleIndex];
  EXPECT_TRUE(scenes.patches.empty());

  const TrustedKeys keys = TrustedKeys::FromPemText(m_Fixture.publicPem);
  EXPECT_EQ(VerifyPackage(m_Fixture.root, "DefaultPackage", "2.0", keys).patches, 2u);
  EXPECT_EQ(UpdateAndLoadCode(), m_NewCode);
  EXPECT_EQ(Requests(from10.file), 1u);
  EXPECT_EQ(Requests(code.file), 0u) << "patched, not downloaded";

  struct Case {
    const char* what;
    Fault fault;
    const char* why;
  };
  const Case cases[] = {
      {"a missing patch", Fault::NotFound, "HTTP 404"},
      {"a damaged patch", Fault::WrongBytes, "the patch is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_Server->SetFault("main", c.fault, ".patch");
    m_Server->SetFault("fb", c.fault, ".patch");
    const size_t before = Requests(code.file);
    EXPECT_EQ(UpdateAndLoadCode(), m_NewCode);
    EXPECT_EQ(Requests(code.file) - before, 1u) << "the whole bundle, once";
    EXPECT_TRUE(Logged(engine::LogType::Warning, "patch " + from10.file)) << c.what;
    EXPECT_TRUE(Logged(engine::LogType::Warning, c.why)) << c.what << ": " << WarningsText();
    m_Server->SetFault("main", Fault::None);
    m_Server->SetFault("fb", Fault::None);
  }

  // A patch that hashes to its name but was made from another base (0.9's, listed as if
  // from 1.0): its result is not the bundle, so it is not kept.
  PackageManifest swapped = m_V2;
  ManifestBundle& swappedCode = swapped.bundles[m_V2.FindAsset("HotUpdate.dll")->bundleIndex];
  swappedCode.patches[1].file = swappedCode.patches[0].file;
  swappedCode.patches[1].size = swappedCode.patches[0].size;
  const std::string text = swapped.ToJson();
  WriteText(m_Fixture.packageFolder() / ManifestFileName("DefaultPackage", "2.0"), text);
  WriteText(m_Fixture.packageFolder() / SignatureFileName("DefaultPackage", "2.0"),
            FormatSignatureFile(m_Fixture.key.Sign(text)));
  const size_t before = Requests(code.file);
  EXPECT_EQ(UpdateAndLoadCode(), m_NewCode);
  EXPECT_EQ(Requests(code.file) - before, 1u);
  EXPECT_TRUE(Logged(engine::LogType::Warning, "downloading the whole bundle"));

  // tn-pack verify applies every listed patch: the swapped one, and a damaged file.
  auto verifyError = [&] {
    try {
      VerifyPackage(m_Fixture.root, "DefaultPackage", "2.0", keys);
      return std::string("verified");
    } catch (const AssetError& e) {
      return std::string(e.what());
    }
  };
  EXPECT_NE(verifyError().find("does not apply"), std::string::npos) << verifyError();
  FlipBitKeepingTime(m_Fixture.packageFolder() / code.patches[0].file, 30);
  EXPECT_NE(verifyError().find("does not have the size and hash"), std::string::npos)
      << verifyError();
}

}  // namespace
}  // namespace tn::assets
