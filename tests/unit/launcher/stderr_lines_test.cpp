// The core's stderr split into lines, whatever it writes: the memory it holds stays bounded.
#include "launcher/stderr_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/stderr_mirror.h"
#include "log/message_bound.h"

namespace velaxis::launcher {
namespace {

using log::kMaxMessageBytes;

// Whatever was written, the splitter never holds more than this.
constexpr std::size_t kHeldBound = 3 * kMaxMessageBytes;
constexpr std::size_t kMiB = 1024 * 1024;

// `count` copies of `text`: a long stretch written without being stored in the test.
struct Run {
  std::string text;
  std::size_t count = 1;
};

struct Result {
  std::vector<std::string> lines;
  bool ended = false;
  std::size_t most_held = 0;
};

// Feeds the runs in reads of the mirror's size, then the end of the data.
Result split(const std::vector<Run>& runs) {
  StderrLines lines;
  Result out;
  std::string read;
  auto flush = [&] {
    if (out.ended) return;
    const auto batch = lines.feed(read, out.ended);
    for (auto l : batch) out.lines.emplace_back(l);
    out.most_held = std::max(out.most_held, lines.held_bytes());
    read.clear();
  };
  for (const auto& run : runs) {
    for (std::size_t i = 0; i < run.count; ++i) {
      for (std::string_view rest = run.text; !rest.empty();) {
        const std::size_t take = std::min(rest.size(), kStderrReadSize - read.size());
        read.append(rest.substr(0, take));
        rest.remove_prefix(take);
        if (read.size() == kStderrReadSize) flush();
      }
    }
  }
  if (!read.empty()) flush();
  if (!out.ended) {
    if (const auto last = lines.finish()) out.lines.emplace_back(*last);
    out.most_held = std::max(out.most_held, lines.held_bytes());
  }
  return out;
}

// A line of `total` bytes of `c`, as the splitter hands it on: the kept part and the cut mark.
std::string cut_line(char c, std::size_t total) {
  const std::size_t kept = kMaxMessageBytes - log::kCutMarkRoom;
  return std::string(kept, c) + log::cut_mark(total - kept);
}

struct Case {
  std::string_view name;
  std::vector<Run> written;
  std::vector<std::string> lines;
  bool ended = false;
};

const std::string kBlock(64 * 1024, 'x');  // 64 KiB, repeated to make long lines

std::vector<Case> cases() {
  std::vector<Case> c;
  c.push_back({"a 50 MiB line without LF, ended by the end of the data",
               {{kBlock, 50 * kMiB / kBlock.size()}},
               {cut_line('x', 50 * kMiB)}});
  {
    Case hundred{"100 lines of 1 MiB", {}, {}};
    for (int i = 0; i < 100; ++i) {
      hundred.written.push_back({kBlock, kMiB / kBlock.size()});
      hundred.written.push_back({"\n"});
      hundred.lines.push_back(cut_line('x', kMiB));
    }
    c.push_back(std::move(hundred));
  }
  c.push_back({"a long line cut by the end of the data after short ones",
               {{"a\nb\n"}, {"y", 20 * 1024}},
               {"a", "b", cut_line('y', 20 * 1024)}});
  c.push_back({"a line of exactly the bound, CR LF ended, is whole",
               {{"z", kMaxMessageBytes}, {"\r\nnext\n"}},
               {std::string(kMaxMessageBytes, 'z'), "next"}});
  c.push_back({"one byte more is cut, its CR not counted",
               {{"z", kMaxMessageBytes + 1}, {"\r\n"}},
               {cut_line('z', kMaxMessageBytes + 1)}});
  c.push_back({"bytes that are not UTF-8 in the part left out are not looked at",
               {{"w", kMaxMessageBytes}, {"\xFF\xFE"}, {"\nafter\n"}},
               {cut_line('w', kMaxMessageBytes + 2), "after"}});
  c.push_back({"bytes that are not UTF-8 in the kept part end the splitting",
               {{"\xFF"}, {"w", kMaxMessageBytes}, {"\nnever\n"}},
               {},
               true});
  {
    // A character across the cut is left out whole: the kept part stays UTF-8.
    const std::size_t kept = kMaxMessageBytes - log::kCutMarkRoom;
    Case euro{"a character across the cut",
              {{"e", kept - 1}, {"\xE2\x82\xAC", 20}, {"e", kMaxMessageBytes}, {"\n"}},
              {std::string(kept - 1, 'e') + log::cut_mark(60 + kMaxMessageBytes)}};
    c.push_back(std::move(euro));
  }
  return c;
}

TEST(StderrLines, KeepsEveryLineWithinTheBoundAndHoldsLittle) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const Result r = split(c.written);
    EXPECT_EQ(r.ended, c.ended);
    ASSERT_EQ(r.lines.size(), c.lines.size());
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_LE(r.lines[i].size(), kMaxMessageBytes);
      EXPECT_EQ(r.lines[i], c.lines[i]);
    }
    EXPECT_LE(r.most_held, kHeldBound);
  }
}

}  // namespace
}  // namespace velaxis::launcher
