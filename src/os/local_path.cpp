#include "os/local_path.h"

#include <array>

#include "os/utf8.h"

namespace velaxis::os {

std::string_view to_string(PathRefusal refusal) noexcept {
  switch (refusal) {
    case PathRefusal::empty: return "empty";
    case PathRefusal::nul: return "nul";
    case PathRefusal::not_utf8: return "not_utf8";
    case PathRefusal::relative: return "relative";
    case PathRefusal::network: return "network";
    case PathRefusal::device: return "device";
    case PathRefusal::reserved_name: return "reserved_name";
    case PathRefusal::stream: return "stream";
    case PathRefusal::dot_segment: return "dot_segment";
    case PathRefusal::empty_segment: return "empty_segment";
    case PathRefusal::trailing_dot_or_space: return "trailing_dot_or_space";
    case PathRefusal::bad_character: return "bad_character";
  }
  return "relative";
}

namespace {

constexpr bool is_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr char upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_ascii_nocase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// The names Windows maps to devices in any folder. The digit forms include 0 and the
// superscripts one to three, which current Windows also treats as ports.
bool is_reserved_base(std::string_view base) noexcept {
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (auto name : kPlain) {
    if (equals_ascii_nocase(base, name)) return true;
  }
  for (std::string_view stem : {std::string_view("COM"), std::string_view("LPT")}) {
    if (base.size() < 4 || !equals_ascii_nocase(base.substr(0, 3), stem)) continue;
    const auto digit = base.substr(3);
    if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
    if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3") return true;  // ¹ ² ³
  }
  return false;
}

// A reserved name stays one with any extension and with trailing spaces before it
// ("nul.txt", "CON .exe", "com1.").
bool is_reserved_name(std::string_view segment) noexcept {
  auto base = segment.substr(0, segment.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  return is_reserved_base(base);
}

std::optional<PathRefusal> check_windows_segment(std::string_view segment) noexcept {
  if (segment.empty()) return PathRefusal::empty_segment;
  if (segment == "." || segment == "..") return PathRefusal::dot_segment;
  for (unsigned char c : segment) {
    if (c < 0x20) return PathRefusal::bad_character;
    if (c == ':') return PathRefusal::stream;
    switch (c) {
      case '<': case '>': case '"': case '|': case '?': case '*': return PathRefusal::bad_character;
      default: break;
    }
  }
  if (segment.back() == '.' || segment.back() == ' ') return PathRefusal::trailing_dot_or_space;
  if (is_reserved_name(segment)) return PathRefusal::reserved_name;
  return std::nullopt;
}

bool is_windows_separator(char c) noexcept { return c == '\\' || c == '/'; }

// `rest` follows "X:\" (or "\\?\X:\"); `slash_separates` is false in the verbatim form, where
// Windows passes '/' through as part of a name.
std::optional<PathRefusal> check_windows_segments(std::string_view rest, bool slash_separates) noexcept {
  if (!slash_separates && rest.find('/') != std::string_view::npos) return PathRefusal::bad_character;
  for (;;) {
    std::size_t end = 0;
    while (end < rest.size() && !is_windows_separator(rest[end])) ++end;
    if (auto refusal = check_windows_segment(rest.substr(0, end))) return refusal;
    if (end == rest.size()) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

std::optional<PathRefusal> check_windows(std::string_view path) noexcept {
  const auto sep = [&](std::size_t i) { return i < path.size() && is_windows_separator(path[i]); };
  const auto drive_at = [&](std::size_t i) {
    return i + 1 < path.size() && is_letter(path[i]) && path[i + 1] == ':';
  };
  if (drive_at(0)) {
    if (!sep(2)) return PathRefusal::relative;  // "C:" or "C:core.exe": relative to that drive's folder
    return check_windows_segments(path.substr(3), true);
  }
  if (!sep(0)) return PathRefusal::relative;
  if (!sep(1)) {
    // "\??\..." hands the rest to the object manager as it is.
    if (path.size() >= 4 && path[1] == '?' && path[2] == '?' && sep(3)) return PathRefusal::device;
    return PathRefusal::relative;  // "\dir\core.exe": rooted on whatever the current drive is
  }
  // Two separators: a device or verbatim prefix, or a server.
  const bool marked = path.size() >= 3 && (path[2] == '.' || path[2] == '?') && (path.size() == 3 || sep(3));
  if (!marked) return PathRefusal::network;
  const auto after = path.size() > 4 ? path.substr(4) : std::string_view();
  const auto first = after.substr(0, after.find_first_of("\\/"));
  if (equals_ascii_nocase(first, "UNC")) return PathRefusal::network;
  // Only the verbatim prefix spelled with backslashes, then a drive: "\\?\C:\".
  if (path.size() >= 6 && path.substr(0, 4) == R"(\\?\)" && drive_at(4)) {
    if (path.size() == 6 || path[6] != '\\') return PathRefusal::relative;
    return check_windows_segments(path.substr(7), false);
  }
  return PathRefusal::device;
}

std::optional<PathRefusal> check_posix(std::string_view path) noexcept {
  if (path.front() != '/') return PathRefusal::relative;
  std::string_view rest = path.substr(1);
  for (;;) {
    const auto end = rest.find('/');
    const auto segment = rest.substr(0, end);
    if (segment.empty()) return PathRefusal::empty_segment;
    if (segment == "." || segment == "..") return PathRefusal::dot_segment;
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace

std::optional<PathRefusal> local_path_refusal(PathSyntax syntax, std::string_view path) noexcept {
  if (path.empty()) return PathRefusal::empty;
  if (path.find('\0') != std::string_view::npos) return PathRefusal::nul;
  if (!is_valid_utf8(path)) return PathRefusal::not_utf8;
  return syntax == PathSyntax::windows ? check_windows(path) : check_posix(path);
}

Result<void> check_local_path(PathSyntax syntax, std::string_view path) {
  if (local_path_refusal(syntax, path)) return std::unexpected(make_os_error(161, "The specified path is invalid."));
  return {};
}

OsError not_local_disk_file() { return make_os_error(50, "The request is not supported."); }

}  // namespace velaxis::os
