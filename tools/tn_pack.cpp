// tn-pack: what a content team runs to make an asset package.
//
//   tn-pack keygen PRIVATE.pem PUBLIC.pem [--force]
//   tn-pack build RECIPE.json --version V --key PRIVATE.pem --out ROOT [--release N] [--force]
//                 [--compress none|zstd] [--patch-from OLDER_V ...]
//   tn-pack republish ROOT --package NAME --from V --version V2 --key PRIVATE.pem
//                     [--release N] [--force]
//   tn-pack rollout ROOT --package NAME --version V --percent N --key PRIVATE.pem
//                   [--expires TIME]
//   tn-pack recall ROOT --package NAME --release N --key PRIVATE.pem [--expires TIME]
//   tn-pack builtin ROOT --package NAME --version V --out BUILTIN
//   tn-pack verify ROOT --package NAME --version V --public-key KEYS.pem
//
// Published files are never replaced without --force: an existing key, a version
// published with other content, key or options, a version file moved to a lower release.
//
// Exit status 0 on success; 2 and the error with the command's usage line for a bad
// command line; otherwise 1 and one clear line on standard error.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "assets/asset_error.h"
#include "assets/crypto.h"
#include "assets/file_util.h"
#include "assets/limits.h"
#include "assets/package_builder.h"
#include "assets/recipe.h"
#include "tools/cli/command_line.h"

namespace {

namespace fs = std::filesystem;
using tn::assets::AssetError;

// Keys, recipes and package folders are the content team's files on the disk.
tn::engine::FileSystem& Disk() { return *tn::engine::PosixFileSystem::Instance(); }

tn::assets::Ed25519PrivateKey LoadPrivateKey(const fs::path& path) {
  try {
    return tn::assets::Ed25519PrivateKey::FromPemText(
        tn::assets::ReadWholeFile(path, tn::assets::kMaxKeyFileBytes, Disk()));
  } catch (const AssetError& e) {
    throw AssetError("private key " + path.string() + ": " + e.what());
  }
}

// --release N and --force of the commands that publish a version.
void AddPublishOptions(CLI::App& cmd, tn::assets::PublishOptions& options) {
  // Read as a signed number: an unsigned one would take "-1" for the largest release.
  cmd.add_option_function<int64_t>(
         "--release", [&options](const int64_t& n) { options.release = static_cast<uint64_t>(n); },
         "the release to give a new version, above every release in the folder (default: one "
         "more than the highest)")
      ->type_name("N")
      ->check(CLI::Range(int64_t{1}, INT64_MAX));
  cmd.add_flag("--force", options.force,
               "replace a version published with other content, key or options, and move the "
               "version file to a lower release");
}

// What a publication did, in one line.
std::string Outcome(const tn::assets::BuildResult& result) {
  const auto& m = result.manifest;
  const std::string named =
      m.package + " " + m.version + " (release " + std::to_string(m.release) + ")";
  if (result.unchanged) {
    std::string line =
        named + " is already published with this content, key and options: nothing to do";
    if (result.bundlesRepaired) {
      line += "; rewrote " + std::to_string(result.bundlesRepaired) +
              " bundle files whose bytes no longer matched their names";
    }
    return line;
  }
  return named + ": " + std::to_string(m.bundles.size()) + " bundles, " +
         std::to_string(m.assets.size()) + " assets in " + result.packageFolder.string() +
         (result.versionFileMoved ? "" : "; the version file was left as it was");
}

// Each command declares its arguments on its own CLI::App, and runs once they are parsed.
struct Command {
  const CLI::App* app;
  std::function<void()> run;
};

Command AddKeygen(tn::cli::CommandLine& cli) {
  CLI::App& cmd = cli.AddCommand(
      "keygen",
      "Writes a new Ed25519 key pair for signing manifests. An existing key file is never\n"
      "replaced without --force: the packages it signed would no longer verify.",
      "tn-pack keygen PRIVATE.pem PUBLIC.pem [--force]");
  struct Args {
    fs::path privateKey, publicKey;
    bool force = false;
  };
  auto a = std::make_shared<Args>();
  cmd.add_option("PRIVATE.pem", a->privateKey, "where the private key goes (owner-only)")
      ->required();
  cmd.add_option("PUBLIC.pem", a->publicKey, "where the public key goes")->required();
  cmd.add_flag("--force", a->force, "replace key files that exist");
  return {&cmd, [a] {
            for (const fs::path& path : {a->privateKey, a->publicKey}) {
              std::error_code ec;
              if (!a->force && fs::exists(fs::symlink_status(path, ec)))
                throw AssetError(path.string() + " exists; pass --force to replace it");
            }
            const auto key = tn::assets::Ed25519PrivateKey::Generate();
            tn::assets::WriteFileAtomic(a->privateKey, key.ToPem(), Disk());
            fs::permissions(a->privateKey, fs::perms::owner_read | fs::perms::owner_write);
            tn::assets::WriteFileAtomic(a->publicKey, key.PublicKeyPem(), Disk());
            std::cout << "wrote " << a->privateKey.string() << " and " << a->publicKey.string()
                      << "\n";
          }};
}

Command AddBuild(tn::cli::CommandLine& cli) {
  CLI::App& cmd = cli.AddCommand(
      "build",
      "Builds version V of a recipe's package into ROOT/<package>/: its bundles, its\n"
      "signed manifest with the next release, and the version file, which names the newest\n"
      "release. A published version is rebuilt only with the same content, key and options.",
      "tn-pack build RECIPE.json --version V --key PRIVATE.pem --out ROOT [--release N] "
      "[--force] [--compress none|zstd] [--patch-from V0]...");
  struct Args {
    fs::path recipe, key, out;
    std::string version;
    tn::assets::PublishOptions options;
  };
  auto a = std::make_shared<Args>();
  cmd.add_option("RECIPE.json", a->recipe,
                 "the package recipe (its format: assets/FORMAT.md, Recipe)")
      ->required();
  cmd.add_option("--version", a->version, "the version to build")->type_name("V")->required();
  cmd.add_option("--key", a->key, "the private key that signs the manifest")
      ->type_name("PRIVATE.pem")
      ->required();
  cmd.add_option("--out", a->out, "the root folder the package folder goes in")
      ->type_name("ROOT")
      ->required();
  AddPublishOptions(cmd, a->options);
  cmd.add_option("--compress", a->options.compression,
                 "zstd (default): compress every entry that gets smaller, which only modules "
                 "that read format-2 manifests can use; none: format 1, for every module")
      ->type_name("none|zstd")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, tn::assets::Compression>{{"none", tn::assets::Compression::None},
                                                         {"zstd", tn::assets::Compression::Zstd}},
          CLI::ignore_case));
  cmd.add_option("--patch-from", a->options.patchFrom,
                 "an older version in ROOT to write patches from (repeatable): devices that "
                 "hold its bundles download the differences instead of the changed bundles")
      ->type_name("V0")
      ->allow_extra_args(false);  // one version each time it is given
  return {&cmd, [a] {
            const auto recipe = tn::assets::Recipe::Load(a->recipe);
            for (const std::string& warning : recipe.warnings) {
              std::cerr << "tn-pack: warning: " << warning << "\n";
            }
            const auto key = LoadPrivateKey(a->key);
            const auto result =
                tn::assets::BuildPackage(recipe, a->version, key, a->out, a->options);
            std::cout << (result.unchanged ? "" : "built ") << Outcome(result) << "\n";
          }};
}

Command AddRepublish(tn::cli::CommandLine& cli) {
  CLI::App& cmd = cli.AddCommand(
      "republish",
      "Publishes the content of version V again as version V2 with a new release: how to\n"
      "go back to old content, since devices refuse a release older than one they used.",
      "tn-pack republish ROOT --package NAME --from V --version V2 --key PRIVATE.pem "
      "[--release N] [--force]");
  struct Args {
    fs::path root, key;
    std::string package, from, version;
    tn::assets::PublishOptions options;
  };
  auto a = std::make_shared<Args>();
  cmd.add_option("ROOT", a->root, "the root folder tn-pack build wrote")->required();
  cmd.add_option("--package", a->package, "the package's name")->type_name("NAME")->required();
  cmd.add_option("--from", a->from, "the published version whose content to publish again")
      ->type_name("V")
      ->required();
  cmd.add_option("--version", a->version, "the new version")->type_name("V2")->required();
  cmd.add_option("--key", a->key, "the private key that signs the manifest")
      ->type_name("PRIVATE.pem")
      ->required();
  AddPublishOptions(cmd, a->options);
  return {&cmd, [a] {
            const auto key = LoadPrivateKey(a->key);
            const auto result = tn::assets::RepublishPackage(a->root, a->package, a->from,
                                                             a->version, key, a->options);
            std::cout << (result.unchanged ? "" : "republished " + a->from + " as ")
                      << Outcome(result) << "\n";
          }};
}

// --expires of the commands that sign a release document: a device held on an old
// document shows in its logs once it has expired.
constexpr int kDefaultExpiryDays = 30;

tn::engine::WallTime Expiry(const std::string& text) {
  if (!text.empty()) {
    const tn::engine::WallTime expires = tn::assets::ParseUtcTime(text);
    if (expires <= std::chrono::system_clock::now()) {
      std::cerr << "tn-pack: warning: " << text
                << " has passed: devices take no new version from this document\n";
    }
    return expires;
  }
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::system_clock::now() + std::chrono::hours(24 * kDefaultExpiryDays));
}

void PrintRelease(const tn::assets::ReleaseChange& change, const std::string& package) {
  std::cout << change.document.ToJson();
  if (!change.versionFileMovedTo.empty()) {
    std::cout << package << ".version now names " << change.versionFileMovedTo
              << (change.versionFileLowered
                      ? " (moved down: a recall is the one change that lowers it)"
                      : "")
              << "\n";
  }
}

Command AddRollout(tn::cli::CommandLine& cli) {
  CLI::App& cmd = cli.AddCommand(
      "rollout",
      "Signs a new release document that rolls published version V out to N% of the\n"
      "devices (each device draws its own bucket per release). At 100 it becomes the\n"
      "release every device may take, and the version file names it.",
      "tn-pack rollout ROOT --package NAME --version V --percent N --key PRIVATE.pem "
      "[--expires TIME]");
  struct Args {
    fs::path root, key;
    std::string package, version, expires;
    int percent = 0;
  };
  auto a = std::make_shared<Args>();
  cmd.add_option("ROOT", a->root, "the root folder tn-pack build wrote")->required();
  cmd.add_option("--package", a->package, "the package's name")->type_name("NAME")->required();
  cmd.add_option("--version", a->version, "the published version to roll out")
      ->type_name("V")
      ->required();
  cmd.add_option("--percent", a->percent, "the share of devices that take it (0-100)")
      ->type_name("N")
      ->check(CLI::Range(0, 100))
      ->required();
  cmd.add_option("--key", a->key, "the private key that signs the document")
      ->type_name("PRIVATE.pem")
      ->required();
  cmd.add_option("--expires", a->expires,
                 "when devices stop taking new versions from it (RFC 3339 UTC; 30 days)")
      ->type_name("TIME");
  return {&cmd, [a] {
            const auto key = LoadPrivateKey(a->key);
            PrintRelease(tn::assets::RolloutRelease(a->root, a->package, a->version, a->percent,
                                                    Expiry(a->expires), key),
                         a->package);
          }};
}

Command AddRecall(tn::cli::CommandLine& cli) {
  CLI::App& cmd = cli.AddCommand(
      "recall",
      "Signs a new release document that recalls published release N: devices running it\n"
      "roll back at their next launch and never take it again. A recall of the release\n"
      "rolling out moves the document to the newest release not recalled, at 100%.",
      "tn-pack recall ROOT --package NAME --release N --key PRIVATE.pem [--expires TIME]");
  struct Args {
    fs::path root, key;
    std::string package, expires;
    uint64_t release = 0;
  };
  auto a = std::make_shared<Args>();
  cmd.add_option("ROOT", a->root, "the root folder tn-pack build wrote")->required();
  cmd.add_option("--package", a->package, "the package's name")->type_name("NAME")->required();
  cmd.add_option("--release", a->release, "the release to recall")->type_name("N")->required();
  cmd.add_option("--key", a->key, "the private key that signs the document")
      ->type_name("PRIVATE.pem")
      ->required();
  cmd.add_option("--expires", a->expires,
                 "when devices stop taking new versions from it (RFC 3339 UTC; 30 days)")
      ->type_name("TIME");
  return {&cmd, [a] {
            const auto key = LoadPrivateKey(a->key);
            PrintRelease(
                tn::assets::RecallRelease(a->root, a->package, a->release, Expiry(a->expires), key),
                a->package);
          }};
}

Command AddBuiltin(tn::cli::CommandLine& cli) {
  CLI::App& cmd =
      cli.AddCommand("builtin",
                     "Lays out the built-in copy of version V under BUILTIN/<package>/ and writes\n"
                     "BUILTIN/InnerResourceVersion holding V.",
                     "tn-pack builtin ROOT --package NAME --version V --out BUILTIN");
  struct Args {
    fs::path root, out;
    std::string package, version;
  };
  auto a = std::make_shared<Args>();
  cmd.add_option("ROOT", a->root, "the root folder tn-pack build wrote")->required();
  cmd.add_option("--package", a->package, "the package's name")->type_name("NAME")->required();
  cmd.add_option("--version", a->version, "the version to lay out")->type_name("V")->required();
  cmd.add_option("--out", a->out, "the app's built-in folder")->type_name("BUILTIN")->required();
  return {&cmd, [a] {
            tn::assets::LayOutBuiltin(a->root, a->package, a->version, a->out);
            std::cout << "laid out " << a->package << " " << a->version << " in " << a->out.string()
                      << "\n";
          }};
}

Command AddVerify(tn::cli::CommandLine& cli) {
  CLI::App& cmd =
      cli.AddCommand("verify",
                     "Checks version V of a package folder: the version file, the manifest's\n"
                     "signature, every bundle's size and hash; lists bundles no manifest names.",
                     "tn-pack verify ROOT --package NAME --version V --public-key KEYS.pem");
  struct Args {
    fs::path root;
    std::string package, version, publicKey;
  };
  auto a = std::make_shared<Args>();
  cmd.add_option("ROOT", a->root, "the root or built-in folder that holds <package>/")->required();
  cmd.add_option("--package", a->package, "the package's name")->type_name("NAME")->required();
  cmd.add_option("--version", a->version, "the version to verify")->type_name("V")->required();
  cmd.add_option("--public-key", a->publicKey,
                 "the public keys the manifest must be signed with (one of them)")
      ->type_name("KEYS.pem")
      ->required();
  return {&cmd, [a] {
            const auto key = tn::assets::TrustedKeys::FromPemTextOrFile(a->publicKey, Disk());
            const auto report = tn::assets::VerifyPackage(a->root, a->package, a->version, key);
            std::cout << "verified " << a->package << " " << a->version << ": " << report.bundles
                      << " bundles, " << report.assets << " assets, " << report.bytes << " bytes"
                      << (report.patches ? ", " + std::to_string(report.patches) + " patches" : "")
                      << "\n";
            for (const std::string& file : report.unreferencedBundles) {
              std::cout << "not named by any manifest: " << file << "\n";
            }
          }};
}

}  // namespace

int main(int argc, char** argv) {
  tn::cli::CommandLine cli("tn-pack", "Builds, lays out and verifies signed asset packages.",
                           "tn-pack COMMAND [options]");
  const Command commands[] = {AddKeygen(cli), AddBuild(cli),   AddRepublish(cli), AddRollout(cli),
                              AddRecall(cli), AddBuiltin(cli), AddVerify(cli)};
  cli.app().footer("Run tn-pack COMMAND --help for a command's arguments.");
  if (const auto exit = cli.Parse(argc, argv)) return *exit;
  const CLI::App* chosen = cli.app().get_subcommands().front();
  for (const Command& command : commands) {
    if (command.app != chosen) continue;
    try {
      command.run();
      return 0;
    } catch (const std::exception& e) {
      std::cerr << "tn-pack: " << e.what() << "\n";
      return 1;
    }
  }
  return 1;
}
