#include "watchdog/gui_files.h"

#include <span>
#include <vector>

#include "watchdog/owner_marker.h"

namespace velaxis::watchdog {
namespace {

std::string join(const std::string& dir, std::string_view name) { return os::join_path(dir, std::string(name)); }

enum class Folder : std::uint8_t { plain, missing, link };

Folder check_folder(os::Files& files, const std::string& path) {
  auto info = files.info(path);
  if (!info) return Folder::missing;
  return info->reparse_point ? Folder::link : Folder::plain;
}

}  // namespace

std::optional<std::string> product_data_dir(const ProgramDataSource& program_data) {
  auto base = program_data ? program_data() : std::nullopt;
  if (!base || base->empty()) return std::nullopt;
  return join(*base, kProductFolderName);
}

GuiFiles::GuiFiles(os::Files& files, os::Clock& clock, Observations& observations, ProgramDataSource program_data,
                   WatchdogLog log)
    : files_(files),
      clock_(clock),
      observations_(observations),
      program_data_(std::move(program_data)),
      log_(std::move(log)) {}

LockState GuiFiles::probe_gui_lock(std::string_view sid) {
  const auto dir = product_data_dir(program_data_);
  if (!dir) return LockState::probe_failed;
  const std::string sessions = join(*dir, kSessionsFolderName);
  const std::string user = join(sessions, sid);
  const std::string lock = join(user, kLockFileName);

  for (const std::string* folder : {&*dir, &sessions, &user}) {
    const Folder state = check_folder(files_, *folder);
    if (state == Folder::missing) return LockState::absent;
    if (state == Folder::link) return LockState::probe_failed;
  }
  // Attributes only: this does not conflict with the GUI's open without sharing.
  auto info = files_.info(lock);
  if (!info) return LockState::absent;
  if (info->reparse_point) return LockState::probe_failed;

  auto open = files_.probe_exclusive(lock);
  if (!open) return LockState::probe_failed;
  return *open == os::ExclusiveOpen::held_elsewhere ? LockState::held : LockState::free;
}

std::optional<std::string> GuiFiles::read_marker_content(const std::string& dir) {
  if (check_folder(files_, dir) != Folder::plain) return std::nullopt;
  // Full sharing: the GUI may rewrite or remove its marker while the service reads it.
  auto file = files_.open_read_no_follow(join(dir, kMarkerFileName), os::Share::read | os::Share::write | os::Share::del);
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

void GuiFiles::read_owner_marker(std::string_view sid) {
  if (const auto content = read_marker()) take_marker(sid, *content);
}

std::optional<std::string> GuiFiles::read_marker() {
  const auto dir = product_data_dir(program_data_);
  if (!dir) return std::nullopt;
  return read_marker_content(*dir);
}

void GuiFiles::take_marker(std::string_view sid, const std::string& content) {
  const auto marker = parse_raw_marker(content);
  if (!marker) return;
  const MarkerJudgement judgement = judge_marker(*marker, now_unix_millis());
  if (judgement.legacy_schema) {
    log_("marker schema v" + std::to_string(*judgement.legacy_schema) + " (legacy) for user " + std::string(sid) +
         " \xe2\x80\x94 not promoted to observation; awaiting v2 GUI rewrite");
    return;
  }
  if (!judgement.claim) return;
  const MarkerClaim& claim = *judgement.claim;
  const std::string pid_text = claim.pid ? std::to_string(*claim.pid) : "?";
  log_("observed alive: sid=" + std::string(sid) + " pid=" + pid_text + " proxy=" + claim.proxy_server);
  observations_.record(sid, Observation{claim.pid, claim.proxy_server, claim.host, claim.port, clock_.monotonic_now()});
}

void GuiFiles::delete_marker() {
  const auto dir = product_data_dir(program_data_);
  if (!dir || check_folder(files_, *dir) != Folder::plain) return;
  const std::string marker = join(*dir, kMarkerFileName);
  auto info = files_.info(marker);
  if (!info || info->reparse_point || info->directory) return;
  static_cast<void>(files_.remove(marker));
}

}  // namespace velaxis::watchdog
