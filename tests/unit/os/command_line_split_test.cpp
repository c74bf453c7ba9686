#include "os/command_line_split.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace velaxis::os {
namespace {

struct Case {
  std::string_view line;
  std::vector<std::string> argv;
};

// The examples of Microsoft's "Parsing C++ command-line arguments", after a program name, and
// the program name's own rule.
const Case kCases[] = {
    {R"(p "abc" d e)", {"p", "abc", "d", "e"}},
    {R"(p a\\\b d"e f"g h)", {"p", R"(a\\\b)", "de fg", "h"}},
    {R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
    {R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
    {R"(p a"b"" c d)", {"p", R"(ab" c d)"}},
    {"p \t a \t ", {"p", "a"}},
    {R"(p "")", {"p", ""}},
    {R"(p "" "")", {"p", "", ""}},
    {R"("C:\Program Files\x.exe" y)", {R"(C:\Program Files\x.exe)", "y"}},
    {R"(C:\a\"b c" d)", {R"(C:\a\b c)", "d"}},
    {"p", {"p"}},
    {"", {}},
};

TEST(SplitCommandLine, FollowsTheCRuntimeRules) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(split_command_line(c.line), c.argv);
  }
}

}  // namespace
}  // namespace velaxis::os
