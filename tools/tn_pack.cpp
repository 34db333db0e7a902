// tn-pack: what a content team runs to make an asset package.
//
//   tn-pack keygen PRIVATE.pem PUBLIC.pem
//   tn-pack build RECIPE.json --version V --key PRIVATE.pem --out ROOT
//   tn-pack builtin ROOT --package NAME --version V --out BUILTIN
//   tn-pack verify ROOT --package NAME --version V --public-key PUBLIC.pem
//
// Exit status 0 on success; 2 and the error with the command's usage line for a bad
// command line; otherwise 1 and one clear line on standard error.

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "assets/asset_error.h"
#include "assets/crypto.h"
#include "assets/file_util.h"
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
        tn::assets::ReadWholeFile(path, 64 * 1024, Disk()));
  } catch (const AssetError& e) {
    throw AssetError("private key " + path.string() + ": " + e.what());
  }
}

// Each command declares its arguments on its own CLI::App, and runs once they are parsed.
struct Command {
  const CLI::App* app;
  std::function<void()> run;
};

Command AddKeygen(tn::cli::CommandLine& cli) {
  CLI::App& cmd = cli.AddCommand("keygen", "Writes a new Ed25519 key pair for signing manifests.",
                                 "tn-pack keygen PRIVATE.pem PUBLIC.pem");
  auto privateKey = std::make_shared<fs::path>();
  auto publicKey = std::make_shared<fs::path>();
  cmd.add_option("PRIVATE.pem", *privateKey, "where the private key goes (owner-only)")->required();
  cmd.add_option("PUBLIC.pem", *publicKey, "where the public key goes")->required();
  return {&cmd, [privateKey, publicKey] {
            const auto key = tn::assets::Ed25519PrivateKey::Generate();
            tn::assets::WriteFileAtomic(*privateKey, key.ToPem(), Disk());
            fs::permissions(*privateKey, fs::perms::owner_read | fs::perms::owner_write);
            tn::assets::WriteFileAtomic(*publicKey, key.PublicKeyPem(), Disk());
            std::cout << "wrote " << privateKey->string() << " and " << publicKey->string() << "\n";
          }};
}

Command AddBuild(tn::cli::CommandLine& cli) {
  CLI::App& cmd = cli.AddCommand(
      "build",
      "Builds version V of a recipe's package into ROOT/<package>/: its bundles, its\n"
      "signed manifest, and the version file, which names the newest version built.",
      "tn-pack build RECIPE.json --version V --key PRIVATE.pem --out ROOT");
  struct Args {
    fs::path recipe, key, out;
    std::string version;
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
  return {&cmd, [a] {
            const auto recipe = tn::assets::Recipe::Load(a->recipe);
            for (const std::string& warning : recipe.warnings) {
              std::cerr << "tn-pack: warning: " << warning << "\n";
            }
            const auto key = LoadPrivateKey(a->key);
            const auto result = tn::assets::BuildPackage(recipe, a->version, key, a->out);
            std::cout << "built " << recipe.package << " " << a->version << ": "
                      << result.manifest.bundles.size() << " bundles, "
                      << result.manifest.assets.size() << " assets in "
                      << result.packageFolder.string() << "\n";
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
                     "tn-pack verify ROOT --package NAME --version V --public-key PUBLIC.pem");
  struct Args {
    fs::path root;
    std::string package, version, publicKey;
  };
  auto a = std::make_shared<Args>();
  cmd.add_option("ROOT", a->root, "the root or built-in folder that holds <package>/")->required();
  cmd.add_option("--package", a->package, "the package's name")->type_name("NAME")->required();
  cmd.add_option("--version", a->version, "the version to verify")->type_name("V")->required();
  cmd.add_option("--public-key", a->publicKey, "the public key the manifest must be signed with")
      ->type_name("PUBLIC.pem")
      ->required();
  return {&cmd, [a] {
            const auto key = tn::assets::Ed25519PublicKey::FromPemTextOrFile(a->publicKey, Disk());
            const auto report = tn::assets::VerifyPackage(a->root, a->package, a->version, key);
            std::cout << "verified " << a->package << " " << a->version << ": " << report.bundles
                      << " bundles, " << report.assets << " assets, " << report.bytes << " bytes\n";
            for (const std::string& file : report.unreferencedBundles) {
              std::cout << "not named by any manifest: " << file << "\n";
            }
          }};
}

}  // namespace

int main(int argc, char** argv) {
  tn::cli::CommandLine cli("tn-pack", "Builds, lays out and verifies signed asset packages.",
                           "tn-pack COMMAND [options]");
  const Command commands[] = {AddKeygen(cli), AddBuild(cli), AddBuiltin(cli), AddVerify(cli)};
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
