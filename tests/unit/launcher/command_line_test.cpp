/*
 * Checks how an argument is quoted for a Windows command line and how the core's command line is
 * put together from path and argument. One table serves both directions: its rows are compared
 * with the quoted text, then split again to get the argument back.
 */
#include "launcher/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "os/command_line_split.h"

namespace velaxis::launcher {
namespace {

struct Case {
  std::string_view arg;
  std::string_view quoted;
};

// Raw strings: what is written is what the command line holds.
constexpr Case kArguments[] = {
    {"", R"("")"},
    {"abc", R"(abc)"},
    {"a b", R"("a b")"},
    {"a\tb", "\"a\tb\""},
    {"  ", R"("  ")"},
    {R"(a"b)", R"(a\"b)"},
    {R"(")", R"(\")"},
    {R"(a\b)", R"(a\b)"},
    {R"(a\"b)", R"(a\\\"b)"},
    {R"(a\\"b)", R"(a\\\\\"b)"},
    {R"(ab\)", R"(ab\)"},
    {R"(a b\)", R"("a b\\")"},
    {R"(a b\\)", R"("a b\\\\")"},
    {R"(a b")", R"("a b\"")"},
    {R"(" ")", R"("\" \"")"},
    {R"(\\server\share\x y\)", R"("\\server\share\x y\\")"},
    {"listen:0;port-file:C:\\p q\\port;run", R"("listen:0;port-file:C:\p q\port;run")"},
    {"\xC3\xA9 \xC3\xBC", "\"\xC3\xA9 \xC3\xBC\""},
};

TEST(QuoteArgument, WritesEachArgumentByTheWindowsRules) {
  for (const auto& c : kArguments) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(quote_argument(c.arg), c.quoted);
  }
}

// The path is quoted even without a blank, as C:\core.exe shows.
TEST(CoreCommandLine, ThePathInQuotesOneBlankThenTheQuotedArgument) {
  EXPECT_EQ(core_command_line(R"(C:\Program Files\Velaxis\core.exe)", "a b"),
            R"("C:\Program Files\Velaxis\core.exe" "a b")");
  EXPECT_EQ(core_command_line(R"(C:\core.exe)", ""), R"("C:\core.exe" "")");
  EXPECT_EQ(core_command_line(R"(C:\core.exe)", "run"), R"("C:\core.exe" run)");
}

// The parser the child uses gives back exactly the two items, whatever the argument.
TEST(CoreCommandLine, SplitsBackIntoThePathAndTheArgument) {
  const std::string path = R"(C:\Program Files\Velaxis\core.exe)";
  for (const auto& c : kArguments) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(os::split_command_line(core_command_line(path, c.arg)), (std::vector<std::string>{path, std::string(c.arg)}));
  }
}

}  // namespace
}  // namespace velaxis::launcher
