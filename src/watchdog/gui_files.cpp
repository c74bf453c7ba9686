#include "watchdog/gui_files.h"

#include <expected>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "watchdog/owner_marker.h"

namespace velaxis::watchdog {
namespace {

std::string join(const std::string& dir, std::string_view name) { return os::join_path(dir, std::string(name)); }

// Why a walk down the product folder stopped: something on the way is missing (or unreadable),
// or is a reparse point, or was swapped for one between its check and its open.
enum class Stop : std::uint8_t { missing, link };

using Walk = std::expected<std::unique_ptr<os::Directory>, Stop>;

// Opens each folder relative to the one before, from the ProgramData folder (the system's own)
// down: what is checked is what is opened, and no reparse point on the way is followed.
Walk walk(os::Files& files, const std::string& base, std::initializer_list<std::string_view> names) {
  auto dir = files.open_directory(base);
  if (!dir) return std::unexpected(Stop::missing);
  std::unique_ptr<os::Directory> at = std::move(*dir);
  for (const std::string_view name : names) {
    auto info = at->info(std::string(name));
    if (!info) return std::unexpected(Stop::missing);
    if (info->reparse_point || !info->directory) return std::unexpected(info->reparse_point ? Stop::link : Stop::missing);
    auto next = at->open_directory(std::string(name));
    // Plain a moment ago: refused now only if swapped for a link meanwhile, or gone.
    if (!next) return std::unexpected(Stop::link);
    at = std::move(*next);
  }
  return at;
}

// The ProgramData folder; nothing when unusable or empty.
std::optional<std::string> usable_base(const std::optional<std::string>& program_data) {
  if (!program_data || program_data->empty()) return std::nullopt;
  return program_data;
}

}  // namespace

std::optional<std::string> product_data_dir(const std::optional<std::string>& program_data) {
  auto base = usable_base(program_data);
  if (!base) return std::nullopt;
  return join(*base, os::kProductFolderName);
}

GuiFiles::GuiFiles(os::Files& files, os::Clock& clock, std::optional<std::string> program_data, log::Sink& log)
    : files_(files), clock_(clock), base_(usable_base(program_data)), log_(log) {}

LockState GuiFiles::probe_gui_lock(std::string_view sid) {
  if (!base_) return LockState::probe_failed;
  const std::string user(sid);
  if (user.empty()) return LockState::probe_failed;
  auto folder = walk(files_, *base_, {os::kProductFolderName, kSessionsFolderName, user});
  if (!folder) return folder.error() == Stop::missing ? LockState::absent : LockState::probe_failed;

  // Attributes only: this does not conflict with the GUI's open without sharing.
  const std::string lock(kLockFileName);
  auto info = (*folder)->info(lock);
  if (!info) return LockState::absent;
  if (info->reparse_point) return LockState::probe_failed;

  auto open = (*folder)->probe_exclusive(lock);
  if (!open) return LockState::probe_failed;
  return *open == os::ExclusiveOpen::held_elsewhere ? LockState::held : LockState::free;
}

std::optional<std::string> GuiFiles::read_marker_content(const std::string& base) {
  auto folder = walk(files_, base, {os::kProductFolderName});
  if (!folder) return std::nullopt;
  // Full sharing: the GUI may rewrite or remove its marker while the service reads it.
  auto file = (*folder)->open_read(std::string(kMarkerFileName), os::Share::read | os::Share::write | os::Share::del);
  if (!file) return std::nullopt;
  // One byte past the limit tells a file that is too large from one that is exactly at it.
  std::string content(kMaxMarkerSize + 1, '\0');
  std::size_t filled = 0;
  while (filled < content.size()) {
    auto n = (*file)->read(std::as_writable_bytes(std::span(content.data() + filled, content.size() - filled)));
    if (!n) {
      if (os::is_interrupted(n.error())) continue;
      return std::nullopt;
    }
    if (*n == 0) break;
    filled += *n;
  }
  if (filled > kMaxMarkerSize) return std::nullopt;
  content.resize(filled);
  return content;
}

std::int64_t GuiFiles::now_unix_millis() {
  const std::int64_t since_epoch = clock_.filetime_now() - os::kUnixEpochFiletime;
  return since_epoch < 0 ? 0 : since_epoch / 10'000;
}

std::optional<Observation> GuiFiles::read_owner_marker(std::string_view sid) {
  const auto content = read_marker();
  if (!content) return std::nullopt;
  return take_marker(sid, *content);
}

std::optional<std::string> GuiFiles::read_marker() {
  if (!base_) return std::nullopt;
  return read_marker_content(*base_);
}

std::optional<Observation> GuiFiles::take_marker(std::string_view sid, const std::string& content) {
  const auto marker = parse_raw_marker(content);
  if (!marker) return std::nullopt;
  const MarkerJudgement judgement = judge_marker(*marker, now_unix_millis());
  if (judgement.legacy_schema) {
    log_.write("marker schema v" + std::to_string(*judgement.legacy_schema) + " (legacy) for user " + std::string(sid) +
         " \xe2\x80\x94 not promoted to observation; awaiting v2 GUI rewrite");
    return std::nullopt;
  }
  if (!judgement.claim) return std::nullopt;
  const MarkerClaim& claim = *judgement.claim;
  const std::string pid_text = claim.pid ? std::to_string(*claim.pid) : "?";
  log_.write("observed alive: sid=" + std::string(sid) + " pid=" + pid_text + " proxy=" + claim.proxy_server);
  return Observation{claim.pid, claim.proxy_server, claim.host, claim.port, clock_.monotonic_now()};
}

void GuiFiles::delete_marker() {
  if (!base_) return;
  auto folder = walk(files_, *base_, {os::kProductFolderName});
  if (!folder) return;
  // The deletion itself refuses a reparse point or a folder at the name.
  static_cast<void>((*folder)->remove_file(std::string(kMarkerFileName)));
}

}  // namespace velaxis::watchdog
