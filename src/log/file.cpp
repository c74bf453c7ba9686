#include "log/file.h"

#include <cstddef>
#include <span>

#include "log/message_bound.h"
#include "log/rotation.h"
#include "log/timestamp.h"
#include "os/utf8.h"

namespace velaxis::log {
namespace {

constexpr os::Share kLogSharing = os::Share::read | os::Share::write | os::Share::del;

}  // namespace

LogFile::LogFile(os::Files& files, os::Clock& clock, std::optional<std::string> program_data,
                 std::string service_account)
    : files_(files), clock_(clock), program_data_(std::move(program_data)), service_account_(std::move(service_account)) {}

// The file the open handle is on is ours to append to: one name only, and owned by the service's
// account or Administrators. What cannot be read is not ours.
bool LogFile::is_ours(os::AppendableFile& file) const {
  const auto links = file.link_count();
  if (!links || *links != 1) return false;
  const auto owner = file.owner();
  return owner && (*owner == service_account_ || *owner == kAdministrators);
}

LogFile::~LogFile() = default;

const LogFile::Paths* LogFile::paths() {
  std::call_once(paths_once_, [this] {
    if (!program_data_ || program_data_->empty() || !os::is_valid_utf8(*program_data_)) return;
    Paths p;
    p.folder = os::join_path(*program_data_, std::string(os::kProductFolderName));
    p.current = os::join_path(p.folder, log_file_name(0));
    p.rotating = os::join_path(p.folder, rotating_file_name());
    for (std::size_t i = 1; i <= kKeptPredecessors; ++i) p.predecessors.push_back(os::join_path(p.folder, log_file_name(i)));
    (void)files_.create_directories(p.folder);  // the open decides whether this mattered
    paths_ = std::move(p);
  });
  return paths_ ? &*paths_ : nullptr;
}

void LogFile::write(std::string_view message) noexcept {
  try {
    const Paths* p = paths();
    if (p == nullptr) return;
    const std::optional<std::string> timestamp = format_timestamp(clock_.filetime_now());
    if (!timestamp) return;
    // Formatting stays outside the lock: the lock is held for file work only. N.B. The cut comes
    // before the escape, so that the line's length stays bounded too (at most four times the
    // bound: each escaped byte takes four).
    const std::string line = message.size() > kMaxMessageBytes ? format_log_line(*timestamp, bounded_copy(message))
                                                               : format_log_line(*timestamp, message);

    std::lock_guard lock(mutex_);
    if (!file_ && !open_current() && !rotate_unopenable()) return;
    // A line cut short by a failed write (a full disk) is ended before the next entry, so that
    // the entry starts on a line of its own. Rotation moves to a new file, which needs none.
    const std::string ended = line_cut_ ? "\n" + line : std::string();
    const std::string& entry = line_cut_ ? ended : line;
    auto size = file_->size();
    if (size && needs_rotation(*size) && rotate()) {
      if (!file_) return;
      size = file_->size();
    }
    // A size that cannot be read gives nothing to measure against: the line is written.
    if (size && !fits_under_cap(*size, entry.size())) return;
    append(line_cut_ ? ended : line);
  } catch (...) {
    // Logging never fails towards its caller (an allocation failure included).
  }
}

bool LogFile::folder_is_plain() {
  const auto info = files_.info(paths_->folder);
  return info && info->directory && !info->reparse_point;
}

Entry LogFile::entry(const std::string& path) { return classify(files_.info(path)); }

// Moves `newest` (the parked file, or helper.log itself) into the first predecessor name that is
// not foreign, after shifting our older files up by one along those names; what stood under the
// last of them is the oldest and is replaced. Foreign names are skipped over. With none left,
// `newest` is deleted: it is then the oldest there is. A step that fails stops the shift, so
// nothing is overwritten that has not been moved on, and the next attempt resumes where this one
// stopped.
bool LogFile::place_newest(const std::string& newest) {
  struct Slot {
    const std::string* path;
    Entry entry;
  };
  std::vector<Slot> slots;
  for (const auto& path : paths_->predecessors) {
    if (const Entry e = entry(path); e != Entry::foreign) slots.push_back({&path, e});
  }
  if (slots.empty()) return files_.remove(newest).has_value();
  for (std::size_t i = slots.size() - 1; i-- > 0;) {
    if (slots[i].entry == Entry::absent) continue;
    if (!files_.rename_replace(*slots[i].path, *slots[i + 1].path)) return false;
  }
  return files_.rename_replace(newest, *slots.front().path).has_value();
}

// Moves a parked helper.log.rotating into its place. True when nothing of ours is left parked;
// a foreign entry under that name is nothing parked.
bool LogFile::finish_pending_rotation() {
  if (entry(paths_->rotating) != Entry::ours) return true;
  return place_newest(paths_->rotating);
}

bool LogFile::open_current() {
  (void)files_.create_directories(paths_->folder);  // a folder deleted meanwhile comes back
  // N.B. The open does not follow a link at helper.log itself; the folder is checked here, so
  // that a folder replaced by a junction does not redirect the service's writes elsewhere.
  if (!folder_is_plain()) return false;
  (void)finish_pending_rotation();  // a crash in the middle of a rotation is finished now
  auto opened = files_.open_append(paths_->current, kLogSharing);
  if (!opened) return false;
  // N.B. Checked through the handle, before anything is written: a name swapped meanwhile
  // changes nothing about the file this handle is on.
  current_foreign_ = !is_ours(**opened);
  if (current_foreign_) return false;
  file_ = std::move(*opened);
  return true;
}

// helper.log is there and ours but cannot be opened for appending (made read-only, or held open by
// another process without write sharing): it is rotated away as at its full size, so that the
// lines go to a new helper.log instead of being lost until someone mends it. As for a blocked
// rotation, a failure is retried no sooner than kRotationRetryInterval. A file held without
// delete sharing cannot be moved either: its lines are lost until it is let go.
bool LogFile::rotate_unopenable() {
  if (current_foreign_ || entry(paths_->current) != Entry::ours) return false;
  return rotate() && file_ != nullptr;
}

// helper.log is parked first and the older files follow only once that has worked: when
// helper.log cannot be moved (held open without delete sharing), nothing else is touched and the
// lines keep going to it, up to the cap, until a later attempt succeeds. True when helper.log was
// moved aside (or had gone) and a new one was opened, or tried.
bool LogFile::rotate() {
  const auto now = clock_.monotonic_now();
  if (rotation_retry_at_ && now < *rotation_retry_at_) return false;
  rotation_retry_at_ = now + kRotationRetryInterval;  // cleared below once the rotation went through

  if (!folder_is_plain()) return false;
  if (!finish_pending_rotation()) return false;
  switch (entry(paths_->current)) {
    case Entry::foreign:
      return false;  // the name is no longer our file's: nothing to move, the cap bounds the open file
    case Entry::ours: {
      // Our own handle allows deletion, so it does not stand in the way of these renames.
      const bool moved = entry(paths_->rotating) == Entry::absent
                             ? files_.rename_replace(paths_->current, paths_->rotating).has_value()
                             : place_newest(paths_->current);  // the parking name is taken
      if (!moved) return false;
      break;
    }
    case Entry::absent:
      break;
  }
  // helper.log is parked, placed or gone: from here on a failure leaves a state that the next
  // open or rotation completes.
  rotation_retry_at_.reset();
  line_cut_ = false;
  file_.reset();
  (void)open_current();  // moves the parked file into place, then opens a new helper.log
  return true;
}

void LogFile::append(std::string_view line) {
  auto rest = std::as_bytes(std::span(line.data(), line.size()));
  const std::size_t whole = rest.size();
  while (!rest.empty()) {
    const auto written = file_->write(rest);
    if (!written || *written == 0) {
      if (!written && os::is_interrupted(written.error())) continue;
      // The rest of the line is dropped; the handle stays open. A line of which some bytes went
      // out is now cut; one of which none did leaves the file as it was.
      if (rest.size() < whole) line_cut_ = true;
      return;
    }
    rest = rest.subspan(*written);
  }
  line_cut_ = false;
}

}  // namespace velaxis::log
