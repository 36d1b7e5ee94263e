/*
 * Checks command-line handling. readcommandline sorts arguments into operands and options against
 * a table of known options. takeaccount picks the account folder from --account, the first operand
 * or a configuration hook. namekey, keyname, ismessagename and plainname deal with message and
 * file names. Each test runs a table of cases and compares the parsed result or the failure line.
 */
#include "kxoutbox/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/outboxfiles.h"
#include "testutil.h"

namespace kx {

namespace {

// The bool says whether the option takes a value: --json takes none, --older-than takes one.
constexpr option known[] = {{"--json", false}, {"--older-than", true}};

// Options may come before, between or after operands, with a value as the next argument or after
// '='. "--" ends options, so later arguments are operands even when they start with "--", and a
// lone "-" is an operand. Options stay in the order given, and one without a value records "".
TEST(ReadCommandLine, TakesOptionsAnywhereAndOperandsInOrder) {
  struct testcase {
    std::vector<std::string> args;
    std::vector<std::string> operands;
    std::vector<std::pair<std::string, std::string>> options;
  };
  const testcase cases[] = {
      {{"acct"}, {"acct"}, {}},
      {{"--json", "acct"}, {"acct"}, {{"--json", ""}}},
      {{"acct", "--older-than", "2h", "--json"}, {"acct"}, {{"--older-than", "2h"}, {"--json", ""}}},
      {{"--older-than=1d", "a", "b"}, {"a", "b"}, {{"--older-than", "1d"}}},
      {{"--", "--json", "-"}, {"--json", "-"}, {}},
      {{"-"}, {"-"}, {}},
  };
  for (const testcase& c : cases) {
    commandline line;
    ASSERT_TRUE(readcommandline(c.args, known, &line).ok()) << testing::PrintToString(c.args);
    EXPECT_EQ(line.operands, c.operands);
    EXPECT_EQ(line.options, c.options);
  }
  commandline twice;
  // Given twice, the option's value is the last one, 2h.
  ASSERT_TRUE(readcommandline({"--older-than", "1h", "--older-than", "2h"}, known, &twice).ok());
  EXPECT_EQ(twice.value("--older-than"), "2h");
  EXPECT_FALSE(twice.has("--json"));
}

TEST(ReadCommandLine, SaysWhatIsWrong) {
  // Control bytes in an unknown option come back as \x escapes rather than going to the terminal
  // raw. An option that needs a value fails when it ends the line, and one that takes none fails
  // when given one with '='.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--jsn", "a"}, "unknown option --jsn"},
      {{"-j"}, "unknown option -j"},
      {{"--\x1B]0;t\x07\xC2\x9B"}, "unknown option --\\x1B]0;t\\x07\\x9B"},
      {{"a", "--older-than"}, "--older-than needs a value"},
      {{"--json=yes"}, "--json takes no value"},
  };
  for (const auto& [args, why] : cases) {
    commandline line;
    EXPECT_EQ(readcommandline(args, known, &line).line(), why);
  }
}

// --account wins over operands, which then all stay for the subcommand; an
// operand comes next; the configuration only where no operand is required.
TEST(TakeAccount, FromTheOptionTheFirstOperandOrTheConfiguration) {
  // account is the expected folder when takeaccount succeeds, or else the expected failure line;
  // left is the operands that remain.
  struct testcase {
    const char* what;
    commandline line;
    bool required;
    bool configured;
    std::string account;  // or the failure's line
    std::vector<std::string> left;
  };
  const testcase cases[] = {
      {"the option", {{"SZ1", "SZ2"}, {{"--account", "/a"}}}, true, true, "/a", {"SZ1", "SZ2"}},
      {"the first operand", {{"/b", "SZ1"}, {}}, true, true, "/b", {"SZ1"}},
      {"the configuration", {{}, {}}, false, true, "/configured", {}},
      {"required, and none", {{}, {}}, true, true, "no account folder given", {}},
      {"no configuration in the build", {{}, {}}, false, false, "no account folder given", {}},
  };
  // One outfile serves every invocation.
  outfile out;
  for (const testcase& c : cases) {
    SCOPED_TRACE(c.what);
    invocation call{"kxoutbox", {}, out, testenv()};
    if (c.configured) {
      // The hook is installed only for configured rows. Without it, even an optional account fails
      // with "no account folder given".
      call.configured = [](env&, std::string* account) -> outcome {
        *account = "/configured";
        return status();
      };
    }
    commandline line = c.line;
    std::string account;
    // The first operand is consumed only when it supplies the account; with --account all operands
    // stay.
    outcome s = takeaccount(&line, call, c.required, &account);
    EXPECT_EQ(s.ok() ? account : s.line(), c.account);
    EXPECT_EQ(line.operands, c.left);
  }
}

TEST(NameKey, SortsAsTheNamesAndGivesThemBack) {
  const std::vector<std::string> names = {"SZ000000", "SZ00000A", "SZ0A1B2C", "SZZZZZZZ", "SZ\xE9\xFF\x01xyz"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // namekey and keyname must round-trip every name, including bytes outside letters and digits,
    // and keys must sort in the names' order.
    EXPECT_EQ(keyname(namekey(names[i])), names[i]);
    if (i > 0) {
      EXPECT_LT(namekey(names[i - 1]), namekey(names[i]));
    }
  }
  EXPECT_TRUE(ismessagename("SZ4Q7W2K"));
  // Only an eight-byte name starting with upper-case SZ passes: seven or nine bytes, lower-case sz
  // and other file names fail.
  for (const char* other : {"SZ4Q7W2", "SZ4Q7W2K9", "sz4Q7W2K", "FOLDER.BAG", ""}) EXPECT_FALSE(ismessagename(other));
  // Empty names, "." and "..", and anything holding '/' are refused, while a name merely starting
  // with ".." is allowed.
  for (const char* bad : {"", ".", "..", "a/b", "../x"}) EXPECT_FALSE(plainname(bad)) << bad;
  EXPECT_TRUE(plainname("..x"));
}

}  // namespace

}  // namespace kx
