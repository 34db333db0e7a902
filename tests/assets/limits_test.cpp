// Every size limit of FORMAT.md, reached: a file or download just over it is refused with
// its error and the package keeps what it had (the previous version stays active and
// loads); where one at the limit costs little, it is accepted. Files are padded with
// white space, which every format allows, so the size is the only thing wrong with them;
// a 4 GiB file is sparse (ftruncate), so it costs no disk or memory.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "assets/asset_error.h"
#include "assets/bundle.h"
#include "assets/limits.h"
#include "assets/names.h"
#include "engine/engine.h"
#include "tests/assets/test_support.h"
#include "tests/support/package_launch_fixture.h"

namespace tn::assets {
namespace {

using namespace tn::test;

constexpr const char* kPackage = "DefaultPackage";

// text followed by white space up to size bytes.
std::string Padded(std::string text, uint64_t size) {
  if (text.size() < size) text.append(size - text.size(), ' ');
  return text;
}

void WriteSparse(const fs::path& path, uint64_t size) {
  WriteText(path, "");
  fs::resize_file(path, size);
}

// Public: the table's cases below work on it.
class LimitsTest : public PackageLaunchFixture {
 public:
  using PackageLaunchFixture::Frames;
  using PackageLaunchFixture::m_Builtin;
  using PackageLaunchFixture::m_Fixture;

  void SetUp() override {
    m_V1 = m_Fixture.Build("1.0");
    m_Builtin = m_Fixture.LayOut("1.0");
    m_V2 = m_Fixture.Build("2.0", ContentSpec{0, 1024, "v2"});
    m_V2Text = ReadText(ServerFolder() / ManifestFileName(kPackage, "2.0"));
    StartServer();
    StartEngine();
  }

  // The operation's error once done; empty when it succeeded.
  std::string Finish(const std::shared_ptr<AsyncOperation>& op) {
    if (!Frames([&] { return op->isDone(); })) return "still running";
    return op->succeeded() ? "" : op->error().empty() ? "failed" : op->error();
  }

  std::shared_ptr<ResourcePackage> Init(bool host) {
    auto package = AssetLibrary::CreatePackage(kPackage);
    auto init = package->InitializeAsync(
        host ? HostMode()
             : InitializeParameters::OfflinePlayMode(
                   FileSystemParameters::CreateDefaultBuildinFileSystemParameters(),
                   m_Fixture.publicPem));
    EXPECT_EQ(Finish(init), "");
    return package;
  }
  std::string Loads(ResourcePackage& package) {
    AssetHandle h = package.LoadAssetAsync("HotUpdate.dll");
    if (!Frames([&] { return h.isDone(); })) return "still loading";
    return h.status() == OperationStatus::Succeeded ? "" : h.lastError();
  }

  fs::path BuiltinFolder() const { return m_Builtin / kPackage; }
  fs::path ServerFolder() const { return m_Fixture.packageFolder(); }
  // A manifest's text and its signature file, written into folder.
  void WriteSigned(const fs::path& folder, const std::string& version, const std::string& text) {
    WriteText(folder / ManifestFileName(kPackage, version), text);
    WriteText(folder / SignatureFileName(kPackage, version),
              FormatSignatureFile(m_Fixture.key.Sign(text)));
  }

  PackageManifest m_V1;
  PackageManifest m_V2;
  std::string m_V2Text;           // the second version's manifest as built
  std::string m_Version = "2.0";  // what the attempt asks for (a case may change it)
};

// One limit of the formats, and how the package meets it.
struct LimitCase {
  const char* name;
  bool host;  // host play mode against the server, else offline over the built-in files
  uint64_t limit;
  // Puts what is `size` bytes (or characters) long where the package will read it.
  std::function<void(LimitsTest&, uint64_t size)> write;
  // Tries it: the operation's error, empty when it succeeded.
  std::function<std::string(LimitsTest&, ResourcePackage&)> attempt;
  // What the error says just over the limit, and what a warning says (when the refusal
  // of a local file is logged and the operation goes on without it).
  std::function<std::string(LimitsTest&, uint64_t size)> error;
  std::function<std::string(LimitsTest&, uint64_t size)> warning;
  bool atLimitTried;  // cheap enough to try one at the limit, which is accepted
};

std::string RequestVersion(LimitsTest& t, ResourcePackage& package, const std::string& expected) {
  auto op = package.RequestPackageVersionAsync(true, 5);
  std::string error = t.Finish(op);
  if (error.empty() && op->packageVersion() != expected) error = "read " + op->packageVersion();
  return error;
}

std::string UpdateManifest(LimitsTest& t, ResourcePackage& package) {
  return t.Finish(package.UpdatePackageManifestAsync(t.m_Version, 5));
}

std::string TooLarge(const fs::path& path, uint64_t size, uint64_t limit) {
  return fmt::format("file too large: {} ({} bytes, at most {})", path.string(), size, limit);
}

std::string NotBuiltIn(LimitsTest& t, uint64_t) {
  return fmt::format("update package manifest to {} failed: {} is not in the built-in files",
                     t.m_Version, ManifestFileName(kPackage, t.m_Version));
}

std::string ResponseTooLarge(uint64_t limit) {
  return fmt::format("response larger than {} bytes", limit);
}

std::string None(LimitsTest&, uint64_t) { return ""; }

// The second version's manifest, as its builder wrote it, and changed by edit.
std::string EditedV2(LimitsTest& t, const std::function<void(PackageManifest&)>& edit) {
  PackageManifest m = t.m_V2;
  edit(m);
  return m.ToJson();
}

const std::vector<LimitCase>& Cases() {
  static const std::vector<LimitCase> cases = {
      {"VersionFileBuiltIn", false, kMaxVersionFileBytes,
       [](LimitsTest& t, uint64_t size) {
         WriteText(t.BuiltinFolder() / VersionFileName(kPackage), Padded("1.0\n", size));
       },
       [](LimitsTest& t, ResourcePackage& p) { return RequestVersion(t, p, "1.0"); },
       [](LimitsTest& t, uint64_t size) {
         const fs::path path = t.BuiltinFolder() / VersionFileName(kPackage);
         return "request package version failed: " + path.string() + ": " +
                TooLarge(path, size, kMaxVersionFileBytes);
       },
       None, true},
      {"VersionFileFromTheServer", true, kMaxVersionFileBytes,
       [](LimitsTest& t, uint64_t size) {
         WriteText(t.ServerFolder() / VersionFileName(kPackage), Padded("2.0\n", size));
       },
       [](LimitsTest& t, ResourcePackage& p) { return RequestVersion(t, p, "2.0"); },
       [](LimitsTest&, uint64_t) { return ResponseTooLarge(kMaxVersionFileBytes); }, None, true},
      {"SignatureBuiltIn", false, kMaxSignatureFileBytes,
       [](LimitsTest& t, uint64_t size) {
         WriteText(t.BuiltinFolder() / ManifestFileName(kPackage, "2.0"), t.m_V2Text);
         WriteText(t.BuiltinFolder() / SignatureFileName(kPackage, "2.0"),
                   Padded(FormatSignatureFile(t.m_Fixture.key.Sign(t.m_V2Text)), size));
       },
       UpdateManifest, NotBuiltIn,
       [](LimitsTest& t, uint64_t size) {
         return TooLarge(t.BuiltinFolder() / SignatureFileName(kPackage, "2.0"), size,
                         kMaxSignatureFileBytes);
       },
       true},
      {"SignatureFromTheServer", true, kMaxSignatureFileBytes,
       [](LimitsTest& t, uint64_t size) {
         WriteText(t.ServerFolder() / SignatureFileName(kPackage, "2.0"),
                   Padded(FormatSignatureFile(t.m_Fixture.key.Sign(t.m_V2Text)), size));
       },
       UpdateManifest,
       [](LimitsTest&, uint64_t) { return ResponseTooLarge(kMaxSignatureFileBytes); }, None, true},
      {"ManifestBuiltIn", false, kMaxManifestBytes,
       [](LimitsTest& t, uint64_t size) {
         t.WriteSigned(t.BuiltinFolder(), "2.0", Padded(t.m_V2Text, size));
       },
       UpdateManifest, NotBuiltIn,
       [](LimitsTest& t, uint64_t size) {
         return TooLarge(t.BuiltinFolder() / ManifestFileName(kPackage, "2.0"), size,
                         kMaxManifestBytes);
       },
       true},
      // At the limit, the client's bound is the one the version file's row meets (and the
      // manifest's limit is met at its limit by the built-in row): 64 MiB more is not sent.
      {"ManifestFromTheServer", true, kMaxManifestBytes,
       [](LimitsTest& t, uint64_t size) {
         t.WriteSigned(t.ServerFolder(), "2.0", Padded(t.m_V2Text, size));
       },
       UpdateManifest, [](LimitsTest&, uint64_t) { return ResponseTooLarge(kMaxManifestBytes); },
       None, false},
      // A manifest may not name a bundle no reader would hold; at the limit it is
      // accepted (the bundle itself is never fetched here).
      {"BundleSizeInTheManifest", true, kMaxBundleBytes,
       [](LimitsTest& t, uint64_t size) {
         t.WriteSigned(t.ServerFolder(), "2.0",
                       EditedV2(t, [&](PackageManifest& m) { m.bundles[0].size = size; }));
       },
       UpdateManifest,
       [](LimitsTest& t, uint64_t size) {
         return fmt::format(
             "update package manifest to 2.0 failed: invalid manifest: bundle \"{}\" is {} "
             "bytes, more than a bundle may hold ({} bytes)",
             t.m_V2.bundles[0].name, size, kMaxBundleBytes);
       },
       None, true},
      {"LocationInTheManifest", true, 256,
       [](LimitsTest& t, uint64_t size) {
         t.WriteSigned(t.ServerFolder(), "2.0", EditedV2(t, [&](PackageManifest& m) {
                         ManifestAsset asset = m.assets[0];
                         asset.location = std::string(size, 'L');
                         m.assets.push_back(asset);
                       }));
       },
       UpdateManifest,
       [](LimitsTest&, uint64_t size) {
         return "update package manifest to 2.0 failed: invalid manifest: an asset has an "
                "invalid location \"" +
                Printable(std::string(size, 'L')) + "\"";
       },
       None, true},
      // A version is a name in file names: refused before anything is read.
      {"VersionName", false, 64,
       [](LimitsTest& t, uint64_t size) {
         t.m_Version = std::string(size, 'v');
         t.WriteSigned(t.BuiltinFolder(), t.m_Version, [&] {
           PackageManifest m = t.m_V1;
           m.version = t.m_Version;
           return m.ToJson();
         }());
       },
       UpdateManifest,
       [](LimitsTest& t, uint64_t) {
         return "update package manifest to " + t.m_Version + " failed: invalid package version";
       },
       None, true},
  };
  return cases;
}

class LimitCaseTest : public LimitsTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(LimitCaseTest, JustOverIsRefusedAndThePreviousStateStillWorks) {
  const LimitCase& c = Cases()[GetParam()];
  auto package = Init(c.host);
  ASSERT_EQ(Finish(package->UpdatePackageManifestAsync("1.0", 5)), "");
  ASSERT_EQ(Loads(*package), "");

  const uint64_t over = c.limit + 1;
  c.write(*this, over);
  const std::string error = c.attempt(*this, *package);
  EXPECT_NE(error.find(c.error(*this, over)), std::string::npos)
      << "error: " << error << "\nexpected: " << c.error(*this, over);
  if (const std::string warning = c.warning(*this, over); !warning.empty()) {
    EXPECT_TRUE(Logged(engine::LogType::Warning, warning)) << "no warning " << warning;
  }
  EXPECT_EQ(package->activeVersion(), "1.0");
  EXPECT_EQ(Loads(*package), "");

  if (c.atLimitTried) {
    c.write(*this, c.limit);
    EXPECT_EQ(c.attempt(*this, *package), "") << "at the limit of " << c.limit;
  }
}

INSTANTIATE_TEST_SUITE_P(FormatLimits, LimitCaseTest, ::testing::Range(size_t{0}, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                           return std::string(Cases()[param.param].name);
                         });

TEST_F(LimitsTest, APackageNameIsAtMost64Characters) {
  EXPECT_NO_THROW(AssetLibrary::CreatePackage(std::string(64, 'p')));
  try {
    AssetLibrary::CreatePackage(std::string(65, 'p'));
    ADD_FAILURE() << "a 65-character package name was accepted";
  } catch (const AssetError& e) {
    EXPECT_EQ(std::string(e.what()), "invalid package name \"" + std::string(65, 'p') + "\"");
  }
  // The packages there are still served.
  EXPECT_EQ(AssetLibrary::GetPackage(std::string(64, 'p'))->packageName(), std::string(64, 'p'));
}

// A loose file of editor simulation becomes one asset of a bundle: one over the bundle
// limit is refused without being read, and the others still load. (One at the limit would
// be read into memory whole: 4 GiB, so it is not tried.)
TEST_F(LimitsTest, EditorSimulationRefusesALooseFileOverTheBundleLimit) {
  const fs::path content = m_Fixture.temp.path() / "loose";
  WriteText(content / "small.bin", "small");
  WriteSparse(content / "big.bin", kMaxBundleBytes + 1);
  WriteText(content / "recipe.json", R"({"package":"DefaultPackage","assets":[)"
                                     R"({"location":"Small","kind":"raw","file":"small.bin"},)"
                                     R"({"location":"Big","kind":"raw","file":"big.bin"}]})");
  auto package = AssetLibrary::CreatePackage(kPackage);
  ASSERT_EQ(Finish(package->InitializeAsync(InitializeParameters::EditorSimulateMode(
                FileSystemParameters::CreateDefaultEditorFileSystemParameters(
                    AssetLibrary::SimulateBuild(kPackage, content / "recipe.json"))))),
            "");
  ASSERT_EQ(Finish(package->UpdatePackageManifestAsync("", 5)), "");

  AssetHandle big = package->LoadAssetAsync("Big");
  ASSERT_TRUE(Frames([&] { return big.isDone(); }));
  EXPECT_EQ(big.lastError(), TooLarge(content / "big.bin", kMaxBundleBytes + 1, kMaxBundleBytes));
  AssetHandle small = package->LoadAssetAsync("Small");
  ASSERT_TRUE(Frames([&] { return small.isDone(); }));
  ASSERT_EQ(small.status(), OperationStatus::Succeeded) << small.lastError();
  EXPECT_EQ(small.GetAsset<RawDataAsset>()->bytes(), "small");
}

// The builder plans every bundle before it writes: one that would be a byte over the limit
// fails the build, and the versions built before stay as they were. (A build at the limit
// would write 4 GiB, so it is not tried.)
TEST_F(LimitsTest, TheBuilderRefusesABundleOverTheLimitAndLeavesTheFolderAsItWas) {
  const fs::path content = m_Fixture.temp.path() / "huge";
  const uint64_t table = BundleFileSize({BundleEntryHeader{"Big", AssetKind::Raw, 0}});
  WriteSparse(content / "big.bin", kMaxBundleBytes + 1 - table);
  WriteText(content / "recipe.json", R"({"package":"DefaultPackage","assets":[)"
                                     R"({"location":"Big","kind":"raw","file":"big.bin"}]})");
  try {
    BuildPackage(Recipe::Load(content / "recipe.json"), "3.0", m_Fixture.key, m_Fixture.root);
    ADD_FAILURE() << "a bundle over the limit was built";
  } catch (const AssetError& e) {
    EXPECT_EQ(std::string(e.what()),
              fmt::format("bundle \"Big\" would be {} bytes in 1 assets, more than a bundle may "
                          "hold ({} bytes); split its assets over more bundles",
                          kMaxBundleBytes + 1, kMaxBundleBytes));
  }
  EXPECT_FALSE(fs::exists(ServerFolder() / ManifestFileName(kPackage, "3.0")));
  EXPECT_EQ(ParseVersionFile(ReadText(ServerFolder() / VersionFileName(kPackage))), "2.0");
  const VerifyReport report =
      VerifyPackage(m_Fixture.root, kPackage, "2.0", TrustedKeys::FromPemText(m_Fixture.publicPem));
  EXPECT_TRUE(report.unreferencedBundles.empty());
}

// A manifest no device accepts is no package, so the builder plans the manifest before it
// writes a byte: one over the limit fails the build, and the versions built before stay
// as they were. Each asset in a bundle of its own with a 256-byte location adds about a
// kilobyte, so some 68,000 of them reach the limit; the manifest's exact size is taken
// from builds of one and of two such assets, which grow it by the same step each. (A build
// at the limit would write as many bundles, so it is not tried.)
TEST_F(LimitsTest, TheBuilderRefusesAManifestOverTheLimitBeforeWritingAnything) {
  const fs::path content = m_Fixture.temp.path() / "many";
  WriteText(content / "a.bin", "a");
  auto recipeOf = [&](size_t assets) {
    Recipe recipe;
    recipe.package = kPackage;
    recipe.folder = content;
    for (size_t i = 0; i < assets; ++i) {
      const std::string number = std::to_string(i);
      RecipeAsset asset;
      asset.location = std::string(256 - number.size(), 'L') + number;
      asset.file = content / "a.bin";
      asset.bundle = asset.location;
      recipe.assets.push_back(std::move(asset));
    }
    return recipe;
  };
  auto manifestBytes = [&](size_t assets) -> uint64_t {
    const fs::path root = m_Fixture.temp.path() / ("step" + std::to_string(assets));
    BuildPackage(recipeOf(assets), "3.0", m_Fixture.key, root);
    return fs::file_size(root / kPackage / ManifestFileName(kPackage, "3.0"));
  };
  const uint64_t step = manifestBytes(2) - manifestBytes(1);
  const uint64_t empty = manifestBytes(1) - step;
  const uint64_t assets = (kMaxManifestBytes - empty) / step + 1;  // the fewest over the limit
  const uint64_t size = empty + assets * step;

  auto listing = [&] {
    std::map<std::string, uint64_t> files;
    for (const auto& entry : fs::directory_iterator(ServerFolder()))
      files[entry.path().filename().string()] = entry.file_size();
    return files;
  };
  const auto before = listing();
  try {
    BuildPackage(recipeOf(assets), "3.0", m_Fixture.key, m_Fixture.root);
    ADD_FAILURE() << "a manifest over the limit was built";
  } catch (const AssetError& e) {
    EXPECT_EQ(std::string(e.what()),
              fmt::format("the manifest of DefaultPackage 3.0 would be {} bytes for {} bundles "
                          "and {} assets, more than a device accepts ({} bytes); put the assets "
                          "in fewer bundles or give them shorter locations",
                          size, assets, assets, kMaxManifestBytes));
  }
  EXPECT_EQ(listing(), before);
}

}  // namespace
}  // namespace tn::assets
