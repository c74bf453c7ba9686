/*
 * Splits in two phases that share one index: first the program name, then a loop that skips blanks
 * and collects one item per round. Empty input gives no items at all.
 */
#include "os/command_line_split.h"

namespace velaxis::os {
namespace {

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> split_command_line(std::string_view s) {
  std::vector<std::string> args;
  std::size_t i = 0;
  const std::size_t n = s.size();
  if (n == 0) return args;

  std::string program;
  bool quoted = false;
  for (; i < n && (quoted || !is_blank(s[i])); ++i) {
    if (s[i] == '"') quoted = !quoted;
    else program.push_back(s[i]);
  }
  // Added even when empty, as when the line starts with a blank.
  args.push_back(std::move(program));

  for (;;) {
    while (i < n && is_blank(s[i])) ++i;
    if (i == n) return args;
    std::string arg;
    quoted = false;
    while (i < n && (quoted || !is_blank(s[i]))) {
      if (s[i] == '\\') {
        std::size_t run = 0;
        while (i < n && s[i] == '\\') ++run, ++i;
        if (i < n && s[i] == '"') {
          arg.append(run / 2, '\\');
          // After an even run the quote is not consumed here; the next round handles it as an
          // opening or closing one.
          if (run % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(run, '\\');
        }
      } else if (s[i] == '"') {
        if (quoted && i + 1 < n && s[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg.push_back(s[i++]);
      }
    }
    // Quotes alone still make an item: "" gives an empty argument.
    args.push_back(std::move(arg));
  }
}

}  // namespace velaxis::os
