// The tools' command-line conventions: --help per command on standard output with exit
// 0, and every kind of bad command line as one error line naming the command, then its
// usage line, on standard error with exit 2.

#include "tools/cli/command_line.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Declares a small two-command tool through CommandLine, runs it in process on lists of words, and
// compares what it printed and parsed with exact expectations. RunTool is the one path through all
// of it: it builds a fresh tool per call, binds the options to the fields of an Outcome, parses,
// and returns that Outcome with both captured streams. An exit code in it means that parsing ended
// the run, with help or with an error; an empty one means the command line was accepted and the
// bound fields hold its values. The tests walk tables of command lines, and SCOPED_TRACE names the
// failing one.
struct Outcome {
  std::optional<int> exit;
  std::string out, err;
  std::string version, out_folder;
  bool dry = false;
  std::vector<std::string> files;
};

// A small tool: "tool pack FILE... --version V [--out DIR] [--dry]" and "tool list".
Outcome RunTool(std::vector<std::string> args) {
  // Declared before the parser because the options write into it by reference, so it has to
  // outlive them.
  Outcome o;
  tn::cli::CommandLine cli("tool", "Packs files.", "tool COMMAND [options]");
  CLI::App& pack = cli.AddCommand("pack", "Packs the files.", "tool pack FILE... --version V");
  pack.add_option("FILE", o.files, "the files")->required();
  pack.add_option("--version", o.version, "the version")->type_name("V")->required();
  pack.add_option("--out", o.out_folder, "where to")->type_name("DIR");
  pack.add_flag("--dry", o.dry, "write nothing");
  // The callback sees the value while the line is parsed. What it throws comes out as an ordinary
  // usage error: "--level 2" gives "tool pack: --level is 1 for now" and the usage line.
  pack.add_option("--level", o.out_folder, "a checked value")->each([](const std::string& v) {
    if (v != "1") throw tn::cli::UsageError("--level is 1 for now");
  });
  cli.AddCommand("list", "Lists packs.", "tool list");
  cli.app().footer("Run tool COMMAND --help for more.");
  // The program name goes in before any pointer is taken, since inserting moves the strings and
  // would leave earlier c_str() pointers dangling. An empty list thus still parses as argc 1.
  args.insert(args.begin(), "tool");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  o.exit = cli.Parse(static_cast<int>(argv.size()), argv.data(), out, err);
  o.out = out.str();
  o.err = err.str();
  return o;
}

TEST(CommandLineTest, HelpForTheToolAndEachCommandStartsWithItsUsageLine) {
  const struct {
    std::vector<std::string> args;
    const char* start;
    const char* also;  // a line the page must hold
  } cases[] = {
      {{"--help"},
       "usage: tool COMMAND [options]\n",
       "  pack                    Packs the files.\n"},
      {{"-h"}, "usage: tool COMMAND [options]\n", "Run tool COMMAND --help for more."},
      {{"pack", "--help"}, "usage: tool pack FILE... --version V\n", "  --out DIR "},
      // Help wins over what else is wrong on the line.
      {{"pack", "--verison", "3", "--help"}, "usage: tool pack FILE... --version V\n", "--dry"},
      {{"list", "-h"}, "usage: tool list\n", "Lists packs."},
  };
  // Each page has to begin with its usage line, while the second text may stand anywhere in it.
  // Standard error stays empty, because asking for help is no mistake.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome o = RunTool(c.args);
    EXPECT_EQ(o.exit, 0);
    EXPECT_TRUE(o.out.starts_with(c.start)) << o.out;
    EXPECT_NE(o.out.find(c.also), std::string::npos) << o.out;
    EXPECT_EQ(o.err, "");
  }
}

TEST(CommandLineTest, ABadCommandLineIsOneErrorAndTheUsageLineOfItsCommand) {
  // Unlike the first line of a help page, the usage line after an error ends with a hint at the
  // command's own --help, so the two texts cannot be shared.
  const std::string packUsage =
      "usage: tool pack FILE... --version V (tool pack --help for more)\n";
  const std::string toolUsage = "usage: tool COMMAND [options] (tool --help for more)\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{}, "tool: no command given\n" + toolUsage},
      {{"unpack"}, "tool: unknown command \"unpack\"\n" + toolUsage},
      {{"--bogus"}, "tool: unknown option --bogus\n" + toolUsage},
      {{"pack", "a", "--version", "3", "--bogus"},
       "tool pack: unknown option --bogus\n" + packUsage},
      {{"pack", "a", "--bogus=x", "--version", "3"},
       "tool pack: unknown option --bogus\n" + packUsage},
      // The misspelt option is the fault, not the missing one it left.
      {{"pack", "a", "--verison", "3"}, "tool pack: unknown option --verison\n" + packUsage},
      {{"pack", "a"}, "tool pack: missing option --version\n" + packUsage},
      {{"pack", "--version", "3"}, "tool pack: missing FILE\n" + packUsage},
      {{"pack", "a", "--version"}, "tool pack: option --version needs a value\n" + packUsage},
      {{"pack", "a", "--version", "3", "--dry=maybe"},
       "tool pack: --dry does not take \"maybe\"\n" + packUsage},
      {{"pack", "a", "--version", "3", "--level", "2"},
       "tool pack: --level is 1 for now\n" + packUsage},
      {{"list", "extra"},
       "tool list: unexpected argument \"extra\"\nusage: tool list (tool list --help for more)\n"},
  };
  // The whole error text is compared, so a second complaint about the same line would fail the
  // case as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome o = RunTool(c.args);
    EXPECT_EQ(o.exit, tn::cli::kUsageExit);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
}

TEST(CommandLineTest, ValuesComeAsSeparateWordsOrAfterAnEqualsSign) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"pack", "a", "b", "--version", "3", "--out", "dir", "--dry"},
           {"pack", "--version=3", "a", "--out=dir", "b", "--dry"},
       }) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Outcome o = RunTool(args);
    // No exit code tells the caller to go on with the command. The second list puts options
    // between the files, and both files still arrive in order.
    EXPECT_EQ(o.exit, std::nullopt) << o.err;
    EXPECT_EQ(o.version, "3");
    EXPECT_EQ(o.out_folder, "dir");
    EXPECT_TRUE(o.dry);
    EXPECT_EQ(o.files, (std::vector<std::string>{"a", "b"}));
  }
}

}  // namespace
