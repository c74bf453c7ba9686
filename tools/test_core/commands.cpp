/*
 * Turns command text into a list of checked Commands, and escapes text in the encoding that it
 * decodes. parse_commands splits the text and gives each item to parse_command, which finds the
 * name in kForms, percent-decodes the value and range-checks numbers. Splitting comes before
 * decoding, so a separator written as %3B or %0A stays inside its value. The first error ends the
 * parse and no partial list is returned.
 */
#include "commands.h"

#include <charconv>

namespace velaxis::test_core {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes plain decimal digits only: from_chars skips no blanks and accepts no sign here, and `ptr
// != end` refuses trailing text such as "12x". A number too large for 64 bits is caught by `ec`, a
// smaller one by `max`.
std::expected<std::uint64_t, std::string> parse_number(std::string_view text, std::uint64_t max,
                                                       std::string_view what) {
  std::uint64_t value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value > max) {
    return std::unexpected(std::string(what) + " must be a number from 0 to " + std::to_string(max) + ", got \"" +
                           std::string(text) + "\"");
  }
  return value;
}

// `value` decides how parse_command treats what follows the colon: none forbids a colon, text may
// be empty, path may not, and number must parse within a limit.
struct Form {
  std::string_view name;
  Op op;
  enum { none, text, path, number } value;
};

constexpr Form kForms[] = {
    {"stderr", Op::stderr_line, Form::text},  {"stderr-raw", Op::stderr_raw, Form::text},
    {"close-stderr", Op::close_stderr, Form::none}, {"listen", Op::listen, Form::number},
    {"port-file", Op::port_file, Form::path}, {"argv-file", Op::argv_file, Form::path},
    {"sleep-ms", Op::sleep_ms, Form::number}, {"linger-child", Op::linger_child, Form::number},
    {"run", Op::run, Form::none},
    {"exit", Op::exit, Form::number},
};

}  // namespace

std::expected<std::string, std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // -1 stands both for a missing digit and for a wrong one, so "a%4" fails at byte 1 without
    // reading past the end.
    const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      return std::unexpected("bad escape at byte " + std::to_string(i) + " (want %XX)");
    }
    // "%41" gives 4 * 16 + 1 = 65, the letter A. The loop's own increment passes the '%', and the
    // line below passes the two digits.
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::expected<Command, std::string> parse_command(std::string_view text, std::uint64_t max_exit_code) {
  // Only the first colon separates, so "stderr:a:b" has the value "a:b".
  const auto colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  const bool has_value = colon != std::string_view::npos;
  const std::string_view raw = has_value ? text.substr(colon + 1) : std::string_view{};

  for (const Form& form : kForms) {
    if (form.name != name) continue;
    const std::string quoted = "\"" + std::string(text) + "\"";
    if (form.value == Form::none) {
      if (has_value) return std::unexpected(quoted + " takes no value");
      return Command{form.op};
    }
    if (!has_value) return std::unexpected(quoted + " needs a value after ':'");
    auto decoded = percent_decode(raw);
    if (!decoded) return std::unexpected(quoted + ": " + decoded.error());
    if (form.value == Form::path && decoded->empty()) return std::unexpected(quoted + " needs a path");
    if (form.value != Form::number) return Command{form.op, std::move(*decoded)};

    // The limit depends on the command: a port has 16 bits, an exit code the caller's maximum, and
    // a duration 32 bits.
    const std::uint64_t max = form.op == Op::listen ? 65535 : form.op == Op::exit ? max_exit_code : UINT32_MAX;
    auto number = parse_number(*decoded, max, name);
    if (!number) return std::unexpected(number.error());
    return Command{form.op, {}, *number};
  }
  return std::unexpected("unknown command \"" + std::string(text) + "\"");
}

std::expected<std::vector<Command>, std::string> parse_commands(std::string_view text, bool lines,
                                                                std::uint64_t max_exit_code) {
  std::vector<Command> commands;
  const char separator = lines ? '\n' : ';';
  std::size_t start = 0;
  std::size_t number = 0;
  // `<=` allows one last, possibly empty, item after a final separator; `start` then moves past
  // the size and ends the loop.
  while (start <= text.size()) {
    auto end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(start, end - start);
    start = end + 1;
    // Skipped items count too, so the number in an error message matches the line in the script
    // file.
    ++number;
    if (lines && !item.empty() && item.back() == '\r') item.remove_suffix(1);
    // Empty items are skipped, so "a;" and a file's final LF mean nothing.
    if (item.empty() || (lines && item.front() == '#')) continue;
    auto command = parse_command(item, max_exit_code);
    if (!command) {
      return std::unexpected((lines ? "line " : "command ") + std::to_string(number) + ": " + command.error());
    }
    commands.push_back(std::move(*command));
  }
  return commands;
}

// '%' is escaped as well, so percent_decode restores the exact text: "50%" and an LF become
// "50%25%0A".
std::string escape_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%') {
      out += "%25";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace velaxis::test_core
