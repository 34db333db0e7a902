// Names, manifest, bundle container, version and signature files, keys.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "assets/asset_error.h"
#include "assets/asset_objects.h"
#include "assets/bundle.h"
#include "assets/crypto.h"
#include "assets/manifest.h"
#include "assets/names.h"
#include "tests/support/memory_file_system.h"

namespace tn::assets {
namespace {

// Checks the asset formats on small values built in memory: name rules, the version file, the
// manifest JSON, the content digest, the bundle container, hashes, signatures, keys and decoded
// asset objects. The manifest tests take the JSON of SampleManifest and change one spot of it, and
// the signature test signs that same JSON. A good input is set beside near misses, so that a
// refusal can be traced to one rule. Parsers refuse by throwing AssetError, while the name checks
// and Verify answer with a bool. kHash has the shape of a SHA-256 in lower-case hex.
const std::string kHash(64, 'a');

TEST(NamesTest, RejectsEverythingThatCouldLeaveAFolder) {
  struct Case {
    std::string text;
    bool version;
    bool bundleFile;
  };
  // Both checks run on each text, so a row also shows that a version is no bundle file name and
  // the reverse. The "../" row drops three letters of the hash to make room: 3 + 61 is again 64
  // characters before ".bundle", so the length is right and the characters must give it away.
  const Case cases[] = {
      {"1.0.3", true, false},
      {"..", false, false},
      {".", false, false},
      {"a/b", false, false},
      {"a\\b", false, false},
      {"", false, false},
      {std::string(65, 'a'), false, false},
      {kHash + ".bundle", false, true},
      {"../" + kHash.substr(3) + ".bundle", false, false},
      {std::string(64, 'A') + ".bundle", false, false},
      {kHash + ".bundle.part", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidVersion(c.text), c.version) << c.text;
    EXPECT_EQ(IsBundleFileName(c.text), c.bundleFile) << c.text;
  }
  // Locations follow a looser rule than versions: a slash, a space and capitals pass, a line break
  // does not.
  EXPECT_FALSE(IsValidLocation(std::string("a\nb")));
  EXPECT_TRUE(IsValidLocation("ui/Home Page.prefab"));
}

TEST(VersionFileTest, TrimsWhiteSpaceAndRejectsBadVersions) {
  EXPECT_EQ(ParseVersionFile("  1.0.3\r\n"), "1.0.3");
  // The literal is split because a hex escape takes as many hex digits as follow it; written as
  // one, \xBF would swallow the digits of 2026. The three bytes are the UTF-8 byte order mark,
  // which must be dropped like the white space.
  EXPECT_EQ(ParseVersionFile("\xEF\xBB\xBF"
                             "2026.1\n"),
            "2026.1");
  // White space alone trims to nothing, and an empty version is refused. Trimming works on the
  // ends only, so the space inside "1.0 2.0" below stays and makes that text invalid.
  EXPECT_THROW(ParseVersionFile(" \n"), AssetError);
  EXPECT_THROW(ParseVersionFile("1.0/../x"), AssetError);
  EXPECT_THROW(ParseVersionFile("1.0 2.0"), AssetError);
}

// One code bundle of 10 bytes holding one raw asset, which refers to it by index 0. The file name
// is made from the same kHash as the hash field, a link that one of the malformed cases breaks.
// The index is rebuilt last, after both lists are filled.
PackageManifest SampleManifest() {
  PackageManifest m;
  m.package = "DefaultPackage";
  m.version = "1";
  m.bundles.push_back(ManifestBundle{"code", kHash + ".bundle", kHash, 10, true, {}, 0});
  m.assets.push_back(ManifestAsset{"HotUpdate.dll", AssetKind::Raw, 0});
  m.RebuildIndex();
  return m;
}

TEST(ManifestTest, RoundTripsThroughItsJson) {
  const PackageManifest m =
      PackageManifest::Parse(SampleManifest().ToJson(), "DefaultPackage", "1");
  ASSERT_EQ(m.bundles.size(), 1u);
  EXPECT_TRUE(m.bundles[0].code);
  EXPECT_EQ(m.bundles[0].size, 10u);
  ASSERT_NE(m.FindAsset("HotUpdate.dll"), nullptr);
  EXPECT_EQ(m.FindAsset("missing"), nullptr);
  EXPECT_EQ(m.release, 0u) << "a manifest without a release is release 0";
  // The sample leaves release and content unset, so the first pass shows the defaults; this second
  // one shows that set values survive the trip.
  PackageManifest published = SampleManifest();
  published.release = 7;
  published.content = std::string(64, 'c');
  const PackageManifest back = PackageManifest::Parse(published.ToJson(), "DefaultPackage", "1");
  EXPECT_EQ(back.release, 7u);
  EXPECT_EQ(back.content, published.content);
}

// The content digest names what the assets are, not how they are bundled or ordered.
TEST(ManifestTest, TheContentDigestDependsOnBytesKindsAndLocationsOnly) {
  const ContentEntry a{std::string(64, 'a'), AssetKind::Raw, "A"};
  const ContentEntry b{std::string(64, 'b'), AssetKind::Scene, "B"};
  const std::string digest = ContentDigest({a, b});
  EXPECT_EQ(ContentDigest({b, a}), digest);
  EXPECT_NE(ContentDigest({a}), digest);
  // This line and the next two change one field of the second entry at a time, first the kind,
  // then the location, then the hash, so a digest that ignored one of them fails on its own line.
  EXPECT_NE(ContentDigest({a, ContentEntry{b.sha256, AssetKind::Template, "B"}}), digest);
  EXPECT_NE(ContentDigest({a, ContentEntry{b.sha256, b.kind, "C"}}), digest);
  EXPECT_NE(ContentDigest({a, ContentEntry{std::string(64, 'd'), b.kind, "B"}}), digest);
}

TEST(ManifestTest, RejectsMalformedAndHostileManifests) {
  const std::string good = SampleManifest().ToJson();
  // Replaces the first match in a copy of the good text. If the searched text is absent, find
  // gives npos and replace throws std::out_of_range, so a change in how ToJson writes a key stops
  // the test instead of passing unedited JSON as a bad case.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Apart from the first two, the cases are the good manifest with one edit. Among them are a
  // well-formed file name that does not match the bundle's hash, an asset naming a bundle that is
  // not there, and the same location listed twice. A release must be a whole number that is not
  // negative, and a content digest may not be three characters long.
  const std::string cases[] = {
      "not json",
      "[]",
      replaced("\"format\":1", "\"format\":3"),
      replaced("\"version\":\"1\"", "\"version\":\"2\""),
      replaced("\"package\":\"DefaultPackage\"", "\"package\":\"Other\""),
      replaced("\"file\":\"" + kHash + ".bundle\"", "\"file\":\"../../etc/passwd\""),
      replaced("\"file\":\"" + kHash + ".bundle\"",
               "\"file\":\"" + std::string(64, 'b') + ".bundle\""),
      replaced("\"size\":10", "\"size\":-1"),
      replaced("\"kind\":\"raw\"", "\"kind\":\"exe\""),
      replaced("\"bundle\":\"code\"}", "\"bundle\":\"nope\"}"),
      replaced(
          "\"assets\":[",
          "\"assets\":[{\"location\":\"HotUpdate.dll\",\"kind\":\"raw\",\"bundle\":\"code\"},"),
      // One text, two readings: the DOM would keep the last of two equal keys.
      replaced("\"version\":\"1\"", "\"version\":\"9.9\",\"version\":\"1\""),
      replaced("\"size\":10", "\"size\":99,\"size\":10"),
      replaced("\"kind\":\"raw\"", "\"kind\":\"scene\",\"kind\":\"raw\""),
      replaced("\"version\":\"1\"", "\"version\":\"1\",\"release\":-1"),
      replaced("\"version\":\"1\"", "\"version\":\"1\",\"release\":\"5\""),
      replaced("\"version\":\"1\"", "\"version\":\"1\",\"release\":1.5"),
      replaced("\"version\":\"1\"", "\"version\":\"1\",\"content\":\"abc\""),
  };
  for (const std::string& text : cases) {
    EXPECT_THROW(PackageManifest::Parse(text, "DefaultPackage", "1"), AssetError) << text;
  }
  // The table above already fails if this text is accepted, so here the block only has to pin the
  // message, which must name the repeated key.
  try {
    PackageManifest::Parse(replaced("\"version\":\"1\"", "\"version\":\"9.9\",\"version\":\"1\""),
                           "DefaultPackage", "1");
  } catch (const AssetError& e) {
    EXPECT_STREQ(e.what(), "invalid manifest: key \"version\" appears twice in one object");
  }
}

TEST(BundleTest, RoundTripsAndRejectsOutOfBoundsEntries) {
  BundleWriter w;
  w.Add("a", AssetKind::Raw, "alpha");
  w.Add("b", AssetKind::Scene, "{\"objects\":[]}");
  // An entry of zero bytes is still an entry: Find returns it with empty data, whereas an unknown
  // name gives nullptr.
  w.Add("empty", AssetKind::Raw, "");
  const std::string bytes = w.Finish();
  const BundleView view = BundleView::Parse(bytes);
  ASSERT_EQ(view.entries().size(), 3u);
  EXPECT_EQ(view.Find("a")->data, "alpha");
  EXPECT_EQ(view.Find("b")->kind, AssetKind::Scene);
  EXPECT_EQ(view.Find("empty")->data, "");
  EXPECT_EQ(view.Find("c"), nullptr);

  // Eight bytes reach just to where the entry count would start. The 20 bytes of the next line end
  // inside the first entry: magic 8, count 4, name length 2, name 1 and kind 1 make 16, so its
  // offset is cut after four bytes.
  EXPECT_THROW(BundleView::Parse("TNBNDL02"), AssetError);
  EXPECT_THROW(BundleView::Parse(bytes.substr(0, 20)), AssetError);
  std::string huge = bytes;
  huge[8] = '\xff';  // entry count far beyond the bytes
  huge[9] = '\xff';
  EXPECT_THROW(BundleView::Parse(huge), AssetError);
  // First entry's size (after magic, count, length, "a", kind, offset) pointing past the end.
  std::string past = bytes;
  // The sum is 31: the size field starts at byte 24 and this is the eighth byte of it.
  past[8 + 4 + 2 + 1 + 1 + 8 + 7] = '\x7f';
  EXPECT_THROW(BundleView::Parse(past), AssetError);
}

TEST(CryptoTest, Sha256MatchesAKnownDigest) {
  // The published SHA-256 test value for "abc". It also fixes the lower-case hex form, which
  // bundle file names need, as capitals are refused there.
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CryptoTest, SignaturesVerifyOnlyForTheSignedBytesAndTheRightKey) {
  const auto key = Ed25519PrivateKey::Generate();
  const auto other = Ed25519PrivateKey::Generate();
  const std::string message = SampleManifest().ToJson();
  const std::string sig = key.Sign(message);
  const auto pub = Ed25519PublicKey::FromPemText(key.PublicKeyPem());
  EXPECT_TRUE(pub.Verify(message, sig));
  std::string flipped = message;
  // Flips one bit in the middle; the length stays the same, so only the signature check itself can
  // notice.
  flipped[flipped.size() / 2] ^= 1;
  EXPECT_FALSE(pub.Verify(flipped, sig));
  // The other key's signature is well formed and covers the same message, so the key is all that
  // is wrong. The next line cuts an Ed25519 signature of 64 bytes to 63, which must give false and
  // not throw.
  EXPECT_FALSE(pub.Verify(message, other.Sign(message)));
  EXPECT_FALSE(pub.Verify(message, sig.substr(0, 63)));
  // The signature file round-trips; malformed ones are refused.
  EXPECT_EQ(ParseSignatureFile(FormatSignatureFile(sig)), sig);
  EXPECT_THROW(ParseSignatureFile("abcd"), AssetError);
  EXPECT_THROW(
      Ed25519PublicKey::FromPemText("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"),
      AssetError);
  // A key given as a path is read through the file system handed in, never the disk.
  test::MemoryFileSystem files;
  files.AddFile("/keys/public.pem", key.PublicKeyPem());
  EXPECT_TRUE(Ed25519PublicKey::FromPemTextOrFile("/keys/public.pem", files).Verify(message, sig));
  EXPECT_THROW(Ed25519PublicKey::FromPemTextOrFile("/nonexistent/key.pem", files), AssetError);
}

// The public key reads the same in every layout a PEM file may have (line ends, line
// lengths, words before the block), and a key of another kind with the same length and
// layout is refused as before.
TEST(CryptoTest, PublicKeysReadTheSameInEveryPemLayout) {
  const auto key = Ed25519PrivateKey::Generate();
  const std::string message = "launch";
  const std::string sig = key.Sign(message);
  const std::string pem = key.PublicKeyPem();
  const size_t bodyStart = pem.find('\n') + 1;
  // The body lies between the header line and the line break before the footer, hence the minus 1.
  // Its 60 characters encode 44 bytes: 15 groups of four, the last one padded.
  const std::string body = pem.substr(bodyStart, pem.find("-----END") - bodyStart - 1);
  ASSERT_EQ(body.size(), 60u);
  const std::string begin = "-----BEGIN PUBLIC KEY-----";
  const std::string end = "-----END PUBLIC KEY-----";
  const std::string layouts[] = {
      pem,
      begin + "\r\n" + body + "\r\n" + end + "\r\n",
      begin + "\n" + body.substr(0, 20) + "\n" + body.substr(20) + "\n" + end + "\n",
      begin + "\n" + body + "\n" + end,
      "A key for the demo package\n" + pem,
  };
  for (const std::string& text : layouts) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(Ed25519PublicKey::FromPemText(text).Verify(message, sig));
  }
  // The same bytes with the X25519 algorithm in the header.
  unsigned char der[48];
  // EVP_DecodeBlock counts the padding as a zero byte, so 44 real bytes come back as 45. The
  // encoding below passes 44 to leave that byte out again.
  ASSERT_EQ(EVP_DecodeBlock(der, reinterpret_cast<const unsigned char*>(body.data()), 60), 45);
  // Byte 8 is the last one of the algorithm identifier, where Ed25519 has 0x70 and X25519 has
  // 0x6e. Length and layout stay the same, so a check of the size alone would let this key
  // through.
  der[8] = 0x6e;
  unsigned char x25519[64] = {};
  ASSERT_EQ(EVP_EncodeBlock(x25519, der, 44), 60);
  try {
    Ed25519PublicKey::FromPemText(begin + "\n" + reinterpret_cast<char*>(x25519) + "\n" + end +
                                  "\n");
    // Without this line a key that is accepted would leave the try block quietly and the test
    // would pass.
    ADD_FAILURE() << "an X25519 key was taken for an Ed25519 one";
  } catch (const AssetError& e) {
    EXPECT_STREQ(e.what(), "the manifest public key is not an Ed25519 key");
  }
}

TEST(AssetObjectsTest, DecodesScenesTemplatesAndShaderVariants) {
  const auto scene = DecodeAsset(
      AssetKind::Scene, "HomePage",
      R"({"name":"HomePage","objects":[{"name":"Root","components":["A","B"],"active":false}]})");
  const auto& data = scene->As<SceneAsset>()->data();
  ASSERT_EQ(data.objects.size(), 1u);
  EXPECT_EQ(data.objects[0].components, (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(data.objects[0].active);

  const auto svc =
      DecodeAsset(AssetKind::ShaderVariants, "sv",
                  R"({"variants":[{"shader":"S","source":"a b"},{"shader":"S","source":"a  b"}]})");
  auto& collection = svc->As<ShaderVariantsAsset>()->collection();
  EXPECT_EQ(collection.variantCount(), 2);
  // Two variants warmed one per call: the first call leaves one over and returns false, the second
  // finishes and returns true.
  EXPECT_FALSE(collection.WarmUpProgressively(1));
  EXPECT_TRUE(collection.WarmUpProgressively(1));
  // Same tokens, same program.
  EXPECT_EQ(collection.programHash(0), collection.programHash(1));
  // Rules out that the two hashes are equal merely because neither was set.
  EXPECT_NE(collection.programHash(0), 0u);

  // In order: JSON that breaks off, objects that are not an array, an object without a name, and a
  // position of two numbers.
  for (const char* bad : {"{", R"({"objects":{}})", R"({"objects":[{"components":[]}]})",
                          R"({"objects":[{"name":"a","position":[1,2]}]})"}) {
    EXPECT_THROW(DecodeAsset(AssetKind::Template, "t", bad), AssetError) << bad;
  }
  EXPECT_THROW(DecodeAsset(AssetKind::ShaderVariants, "sv", R"({"variants":[{"source":"x"}]})"),
               AssetError);
}

}  // namespace
}  // namespace tn::assets
