/*
 * An in-memory file system for tests, in which files, folders and links are entries keyed by their
 * path string in one State. FakeFiles and the handles it gives out share that State and lock its
 * one mutex. A typical call brings the path to its local form, may wait at a gate, then locks,
 * asks injected() for a planned failure, checks the path and sharing_conflict(), and acts. Opening
 * a file leaves an OpenRecord which the handle's destructor erases. Gates and test callbacks run
 * with the mutex released, because they may use the fake themselves.
 */
#include "fakes/fake_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "fakes/fake_security_source.h"
#include "fakes/system_error.h"
#include "support/bounded_wait.h"

namespace velaxis::fakes {
namespace {

constexpr bool is_separator(char c) { return c == '/' || c == '\\'; }

// Keeps at least one character, so "/" stays "/". Folder entries are stored without a trailing
// separator, and lookups compare whole strings.
std::string strip_trailing_separators(std::string path) {
  while (path.size() > 1 && is_separator(path.back())) path.pop_back();
  return path;
}

// "C:\a\b" gives "C:\a", "C:\a" gives "C:", and both "/a" and a bare "a" give an empty string.
std::string parent_of(const std::string& path) {
  auto pos = path.find_last_of("/\\");
  return pos == std::string::npos ? std::string{} : path.substr(0, pos);
}

// True only for paths strictly below `dir`, which must come without a trailing separator. The
// check of the character after the prefix keeps "C:\ab" from counting as beneath "C:\a".
bool is_beneath(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && is_separator(path[dir.size()]);
}

// The prefix Windows gives a final path, and takes in any path to mean it as written.
constexpr std::string_view kLongPrefix = R"(\\?\)";

// "X:\..." (or "X:/...").
bool has_drive(std::string_view path) {
  // At least three characters are needed, so a bare "C:" and a drive-relative "C:a" both fail.
  return path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && is_separator(path[2]);
}

// Access bits use the same values as os::Share.
constexpr std::uint8_t kRead = 1;
constexpr std::uint8_t kWrite = 2;
constexpr std::uint8_t kDelete = 4;
// Renames and deletes open the file for deletion and share everything themselves: only the
// share modes of the handles already open decide.
constexpr std::uint8_t kAll = kRead | kWrite | kDelete;

}  // namespace

// The first number is the Windows error code, the second the errno value. A missing file and a
// missing parent folder share ENOENT and differ only in the Windows code (2 and 3).
os::OsError file_not_found() { return platform_error(2, ENOENT); }
os::OsError path_not_found() { return platform_error(3, ENOENT); }
os::OsError access_denied() { return platform_error(5, EACCES); }
os::OsError sharing_violation() { return windows_error(32); }
os::OsError already_exists() { return platform_error(183, EEXIST); }
// Has the same Windows code as access_denied(); only the errno value tells the two apart.
os::OsError is_a_directory() { return platform_error(5, EISDIR); }
os::OsError reparse_refused() { return platform_error(4395, ELOOP); }
os::OsError read_fault() { return platform_error(30, EIO); }
os::OsError not_a_directory() { return platform_error(267, ENOTDIR); }

// ---------------------------------------------------------------------------------------------
// Gate

void Gate::open() {
  // Set under the lock, so a thread in pass() cannot miss the change between testing the flag and
  // going to sleep. Callers that arrive later find the flag set and do not wait.
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

bool Gate::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

// Arrivals are a running total: a thread that has already been let through still counts.
void Gate::wait_for_arrivals(std::size_t n, std::source_location where) {
  std::unique_lock lock(mutex_);
  test::wait_until(changed_, lock, [&] { return arrivals_ >= n; }, std::to_string(n) + " read(s) at the gate", where);
}

std::size_t Gate::arrivals() const {
  std::lock_guard lock(mutex_);
  return arrivals_;
}

// The arrival is counted and announced before the wait, so a test can learn that a thread is held
// here. The condition variable serves both sides, and each waiter tests its own predicate again
// when woken. Call it without the State mutex, or nobody else could use the fake until the gate
// opens.
void Gate::pass() {
  std::unique_lock lock(mutex_);
  ++arrivals_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return open_; });
}

// ---------------------------------------------------------------------------------------------
// State

struct Node {
  // Names and open handles share a node by pointer. A handle therefore goes on reading or
  // appending after its name is removed, and hard links see the same content.
  std::string content;
  std::uint64_t number = 0;  // the file's identity on the fake's one volume
  std::string owner = std::string(FakeFiles::kDefaultOwner);
};

// What sharing_conflict() knows of one open file, held folder or Hold. Handles from
// open_directory() get no record, so they block nothing.
struct OpenRecord {
  std::string path;  // empty once the name no longer refers to the file
  std::uint8_t access = 0;
  std::uint8_t share = 0;
  bool folder = false;  // made by hold_folder
};

// Handles own this through a shared_ptr, so a file handle may outlive the FakeFiles and still
// erase its record. The mutex is not recursive: the helper methods below expect it to be held and
// must not lock it again.
struct FakeFiles::State {
  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<Node>> files;
  // Holds every ancestor too, down to "C:", without trailing separators.
  std::set<std::string> directories;
  // A folder's number, given when it is first held and kept for as long as the folder is there.
  std::map<std::string, std::uint64_t> folder_numbers;
  // A marked name may also be in `files` or `directories`, or in neither, so the order in which a
  // method tests these sets decides its answer.
  std::set<std::string> reparse_points;
  os::SecuritySource* security = nullptr;  // what held folders answer for their security

  std::map<std::uint64_t, OpenRecord> opens;
  std::uint64_t next_open = 1;
  std::uint64_t next_node = 1;

  // An entry here fails its operation on that path again and again, while an entry in nth_failures
  // is used up by the one call it hits.
  std::map<std::pair<Op, std::string>, os::OsError> failures;
  std::map<std::pair<Op, std::size_t>, os::OsError> nth_failures;
  std::map<Op, std::size_t> counts;

  // Bytes one read handle may deliver before reads fail. The count is kept in the handle, so the
  // entry itself does not change.
  std::map<std::string, std::pair<std::size_t, os::OsError>> read_budgets;
  std::map<std::string, std::size_t> read_limits;
  std::map<std::string, std::size_t> write_limits;
  // Bytes still accepted for the path. The entry is counted down in place, so all handles open on
  // the path draw on the same amount.
  std::map<std::string, std::pair<std::size_t, os::OsError>> write_budgets;
  std::map<std::string, std::shared_ptr<Gate>> gates;
  std::map<std::string, std::shared_ptr<Gate>> write_gates;
  std::map<std::string, std::shared_ptr<Gate>> open_gates;
  std::map<std::string, std::function<void()>> after_open;
  std::map<std::string, std::string> final_paths;
  std::map<std::string, os::FileIdentity> identities;
  std::set<std::string> not_disk;
  std::vector<std::string> opened;
  os::PathSyntax syntax = os::PathSyntax::windows;
  std::map<std::string, std::uint64_t> reported_sizes;
  std::map<std::string, std::function<void()>> after_access;
  // The current path of every open Directory handle, which swap_for_junction() moves.
  std::vector<std::weak_ptr<std::string>> directory_paths;
  std::size_t swaps = 0;

  // Caller holds the mutex.
  std::function<void()> take_after_access(const std::string& path) {
    // The entry is removed before the action runs, so it fires once and may register a new one for
    // the same path. The caller runs it after releasing the mutex.
    auto it = after_access.find(path);
    if (it == after_access.end()) return {};
    auto action = std::move(it->second);
    after_access.erase(it);
    return action;
  }

  // Counts the call and returns the injected failure, if any. Caller holds the mutex.
  std::optional<os::OsError> injected(Op op, const std::string& path, const std::string& other = {}) {
    // Counting comes first, so `n` is 1-based and failed calls count too. A failure planned for
    // the n-th call wins over one planned for the path and is then dropped. With one planned for
    // read 3, the third read overall fails, whatever its path. `other` lets a rename fail by its
    // target as well.
    std::size_t n = ++counts[op];
    if (auto it = nth_failures.find({op, n}); it != nth_failures.end()) {
      os::OsError e = it->second;
      nth_failures.erase(it);
      return e;
    }
    if (auto it = failures.find({op, path}); it != failures.end()) return it->second;
    if (!other.empty()) {
      if (auto it = failures.find({op, other}); it != failures.end()) return it->second;
    }
    return std::nullopt;
  }

  // A parent without any separator is taken to exist: for "C:\a.txt" that is "C:", for "/a" it is
  // empty. "C:\d\a.txt" needs "C:\d" among the directories.
  bool parent_exists(const std::string& path) const {
    std::string parent = parent_of(path);
    return parent.empty() || parent.find_first_of("/\\") == std::string::npos || directories.contains(parent);
  }

  // Would an open of `path` with this access and share mode be refused by the handles open on it?
  bool sharing_conflict(const std::string& path, std::uint8_t access, std::uint8_t share) const {
    // The test runs both ways: the new access must be shared by each open record, and each
    // record's access by the new open. Against a reader that shares only reading (access 1, share
    // 1), an open for writing gives 2 & ~1 = 2, a conflict. A new reader with share 1 conflicts
    // with an open writer in the same way, even if that writer shares everything.
    for (const auto& [id, r] : opens) {
      if (r.path != path) continue;
      if ((access & ~r.share) != 0 || (r.access & ~share) != 0) return true;
    }
    return false;
  }

  // The caller must see that the id is erased again when its handle closes, or the path stays
  // constrained.
  std::uint64_t add_open(const std::string& path, std::uint8_t access, std::uint8_t share) {
    std::uint64_t id = next_open++;
    opens[id] = OpenRecord{path, access, share};
    return id;
  }

  // The records stay, because their handles still erase them by id. With an empty path they no
  // longer match a real name, so the name can be reused at once.
  void detach_opens(const std::string& path) {
    for (auto& [id, r] : opens) {
      if (r.path == path || is_beneath(r.path, path)) r.path.clear();
    }
  }

  // Folder numbers in hold_folder() come from the same counter, so a file and a folder do not get
  // the same number.
  std::shared_ptr<Node> make_node() {
    auto node = std::make_shared<Node>();
    node->number = next_node++;
    return node;
  }

  // For "C:\a\b.txt" the parent is "C:\a", and the loop adds "C:" at i = 2 and "C:\a" at i = 4.
  // The test for i > 0 keeps the empty string out when a path starts with a separator. Files in
  // the way are not checked for, unlike in create_directories().
  void create_parents(const std::string& path) {
    std::string parent = parent_of(path);
    for (std::size_t i = 0; i <= parent.size(); ++i) {
      if (i == parent.size() || is_separator(parent[i])) {
        if (i > 0) directories.insert(parent.substr(0, i));
      }
    }
  }
};

namespace {

// The volume every file of the fake is on.
constexpr std::uint64_t kVolume = 0x5eed;

// Bound to the node for its data and to the path it was opened by for limits, gates and overrides.
// That path does not follow a later rename.
class FakeReadable final : public os::ReadableFile {
 public:
  FakeReadable(std::shared_ptr<FakeFiles::State> state, std::shared_ptr<Node> node, std::string path, std::uint64_t id)
      : state_(std::move(state)), node_(std::move(node)), path_(std::move(path)), id_(id) {}
  // Closing lifts the sharing limits this handle put on the path. It locks the State mutex, so a
  // handle must not be destroyed by code that holds it.
  ~FakeReadable() override {
    std::lock_guard lock(state_->mutex);
    state_->opens.erase(id_);
  }

  // The planned failure is looked up before the gate, so a failing read does not arrive there.
  // write() does it the other way round.
  os::Result<std::size_t> read(std::span<std::byte> buf) override {
    std::shared_ptr<Gate> gate;
    {
      std::lock_guard lock(state_->mutex);
      if (auto e = state_->injected(FakeFiles::Op::read, path_)) return std::unexpected(*e);
      if (auto it = state_->gates.find(path_); it != state_->gates.end()) gate = it->second;
    }
    if (gate) gate->pass();  // outside the lock: other threads keep using the fake meanwhile

    // Locked anew after the gate: the content, limits and budgets used are those at the time the
    // gate opened, including what the test changed while the read was held.
    std::lock_guard lock(state_->mutex);
    // The min() guards the unsigned subtraction when the content was replaced by something
    // shorter. With 3 bytes left in the file and offset 5 it gives 3 - 3 = 0, an end of file.
    std::size_t left = node_->content.size() - std::min<std::size_t>(offset_, node_->content.size());
    std::size_t n = std::min(buf.size(), left);
    if (auto it = state_->read_limits.find(path_); it != state_->read_limits.end()) n = std::min(n, it->second);
    // With a budget of 5, 8 bytes of content and a 4-byte buffer, the reads give 4, then 1, then
    // the error, and the error again on each further try. The test for n > 0 lets a read at the
    // end of the content, or into an empty buffer, still return 0.
    if (auto it = state_->read_budgets.find(path_); it != state_->read_budgets.end() && n > 0) {
      std::size_t allowance = it->second.first > delivered_ ? it->second.first - delivered_ : 0;
      if (allowance == 0) return std::unexpected(it->second.second);
      n = std::min(n, allowance);
    }
    std::memcpy(buf.data(), node_->content.data() + offset_, n);
    offset_ += n;
    delivered_ += n;
    return n;
  }

  // A size set by report_size() replaces the real one here only; read() goes on by the actual
  // content, so the two can disagree.
  os::Result<std::uint64_t> size() override {
    std::lock_guard lock(state_->mutex);
    if (auto e = state_->injected(FakeFiles::Op::size_read, path_)) return std::unexpected(*e);
    if (auto it = state_->reported_sizes.find(path_); it != state_->reported_sizes.end()) return it->second;
    return node_->content.size();
  }

  // A path set by set_final_path() is returned as it stands, without the long prefix. Otherwise
  // "C:\a" becomes "\\?\C:\a" under Windows syntax, and the path is the one used at the open, even
  // after a rename.
  os::Result<std::string> final_path() override {
    std::lock_guard lock(state_->mutex);
    if (auto e = state_->injected(FakeFiles::Op::final_path, path_)) return std::unexpected(*e);
    if (auto it = state_->final_paths.find(path_); it != state_->final_paths.end()) return it->second;
    // As Windows answers for a file on a local drive: the "\\?\X:\..." form.
    if (state_->syntax == os::PathSyntax::windows && has_drive(path_)) return std::string(kLongPrefix) + path_;
    return path_;
  }

  // An override from set_identity() goes by the path of the open; the node's number goes by the
  // file. Without an override, two hard links therefore report the same identity.
  os::Result<os::FileIdentity> identity() override {
    std::lock_guard lock(state_->mutex);
    if (auto e = state_->injected(FakeFiles::Op::identity, path_)) return std::unexpected(*e);
    if (auto it = state_->identities.find(path_); it != state_->identities.end()) return it->second;
    return os::FileIdentity{kVolume, 0, node_->number};
  }

 private:
  std::shared_ptr<FakeFiles::State> state_;
  std::shared_ptr<Node> node_;
  std::string path_;
  std::uint64_t id_;
  std::size_t offset_ = 0;
  std::size_t delivered_ = 0;
};

// Keeps no offset: each write goes to the current end of the node's content, so several handles on
// one file interleave their writes.
class FakeAppendable final : public os::AppendableFile {
 public:
  FakeAppendable(std::shared_ptr<FakeFiles::State> state, std::shared_ptr<Node> node, std::string path, std::uint64_t id)
      : state_(std::move(state)), node_(std::move(node)), path_(std::move(path)), id_(id) {}
  ~FakeAppendable() override {
    std::lock_guard lock(state_->mutex);
    state_->opens.erase(id_);
  }

  // Ignores report_size(), which affects read handles only.
  os::Result<std::uint64_t> size() override {
    std::lock_guard lock(state_->mutex);
    if (auto e = state_->injected(FakeFiles::Op::size_append, path_)) return std::unexpected(*e);
    return node_->content.size();
  }

  os::Result<std::size_t> write(std::span<const std::byte> data) override {
    std::shared_ptr<Gate> gate;
    {
      std::lock_guard lock(state_->mutex);
      if (auto it = state_->write_gates.find(path_); it != state_->write_gates.end()) gate = it->second;
    }
    if (gate) gate->pass();  // outside the lock, as for reads

    // Failures are looked up after the gate, so a test can plan one with fail() while the write is
    // held.
    std::lock_guard lock(state_->mutex);
    if (auto e = state_->injected(FakeFiles::Op::write, path_)) return std::unexpected(*e);
    std::size_t n = data.size();
    if (auto it = state_->write_limits.find(path_); it != state_->write_limits.end()) n = std::min(n, it->second);
    if (auto it = state_->write_budgets.find(path_); it != state_->write_budgets.end()) {
      // With a budget of 5, a write of 8 accepts 5 and leaves 0, and the next write fails. The
      // entry is then gone, so the write after that succeeds, whereas a spent read budget keeps
      // failing.
      auto& [left, error] = it->second;
      if (left == 0) {
        // `left` and `error` refer into the map entry, so the error has to be moved out before the
        // erase.
        auto failed = std::move(error);
        state_->write_budgets.erase(it);
        return std::unexpected(std::move(failed));
      }
      n = std::min(n, left);
      left -= n;
    }
    node_->content.append(reinterpret_cast<const char*>(data.data()), n);
    return n;
  }

  // Counted from the names that lead to the node now: 2 after one link_file(), and 0 once the last
  // name is removed while this handle stays open.
  os::Result<std::uint32_t> link_count() override {
    std::lock_guard lock(state_->mutex);
    std::uint32_t names = 0;
    for (const auto& [path, node] : state_->files) names += node == node_ ? 1 : 0;
    return names;
  }

  os::Result<std::string> owner() override {
    std::lock_guard lock(state_->mutex);
    return node_->owner;
  }

 private:
  std::shared_ptr<FakeFiles::State> state_;
  std::shared_ptr<Node> node_;
  std::string path_;
  std::uint64_t id_;
};

std::uint8_t bits(os::Share share) { return static_cast<std::uint8_t>(share); }

// Keeps a name from leaving the folder: "..", "a\b" and an embedded NUL are all refused. Both
// separators count under either path syntax.
bool single_component(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Opens relative to the folder's current path, refusing a reparse point at the name, as the
// real adapters do; the rest is the fake's path-based behaviour.
class FakeDirectory final : public os::Directory {
 public:
  FakeDirectory(FakeFiles& files, std::shared_ptr<FakeFiles::State> state, std::shared_ptr<std::string> path)
      : files_(files), state_(std::move(state)), path_(std::move(path)) {}

  os::Result<std::unique_ptr<os::Directory>> open_directory(const std::string& name) override;

  os::Result<os::FileInfo> info(const std::string& name) override {
    auto child = child_path(name);
    if (!child) return std::unexpected(child.error());
    return files_.info(*child);
  }

  os::Result<os::ExclusiveOpen> probe_exclusive(const std::string& name) override {
    auto child = child_path(name);
    if (!child) return std::unexpected(child.error());
    return files_.probe_exclusive(*child);
  }

  os::Result<std::unique_ptr<os::ReadableFile>> open_read(const std::string& name, os::Share share) override {
    auto child = child_path(name);
    if (!child) return std::unexpected(child.error());
    {
      // A plain folder is refused here, before the gates, planned failures and the list of opened
      // paths come into play. A name marked as a reparse point goes on, so that
      // open_read_no_follow() refuses it with its own error.
      std::lock_guard lock(state_->mutex);
      if (state_->directories.contains(*child) && !state_->reparse_points.contains(*child)) {
        // Counted by hand because this return skips injected(), which normally counts the call.
        ++state_->counts[FakeFiles::Op::open_read];
        return std::unexpected(is_a_directory());
      }
    }
    return files_.open_read_no_follow(*child, share);
  }

  os::Result<void> remove_file(const std::string& name) override {
    auto child = child_path(name);
    if (!child) return std::unexpected(child.error());
    {
      // FakeFiles::remove() would delete the link itself, so the refusal has to happen before it
      // is called.
      std::lock_guard lock(state_->mutex);
      if (state_->reparse_points.contains(*child)) return std::unexpected(reparse_refused());
    }
    return files_.remove(*child);
  }

 private:
  os::Result<std::string> child_path(const std::string& name) const {
    if (!single_component(name)) return std::unexpected(platform_error(123, EINVAL));
    // swap_for_junction() rewrites the string behind path_ under this mutex. The result is a copy,
    // so one operation keeps the path it resolved even if the folder moves straight afterwards.
    std::lock_guard lock(state_->mutex);
    return os::join_path(*path_, name);
  }

  // A plain reference, so unlike a file handle a Directory must not be used after the FakeFiles is
  // gone.
  FakeFiles& files_;
  std::shared_ptr<FakeFiles::State> state_;
  // State::directory_paths has a weak pointer to this string. When the folder is swapped away its
  // value changes, and later names resolve inside the moved folder, as with a real handle.
  std::shared_ptr<std::string> path_;
};

os::Result<std::unique_ptr<os::Directory>> FakeDirectory::open_directory(const std::string& name) {
  auto child = child_path(name);
  if (!child) return std::unexpected(child.error());
  std::function<void()> after;
  auto opened = [&]() -> os::Result<std::unique_ptr<os::Directory>> {
    std::lock_guard lock(state_->mutex);
    FakeFiles::State& s = *state_;
    s.opened.push_back(*child);
    if (auto e = s.injected(FakeFiles::Op::open_directory, *child)) return std::unexpected(*e);
    // Taken before the checks, so the action also runs when the open is then refused. A planned
    // failure returns earlier and leaves the action for the next access.
    after = s.take_after_access(*child);
    // O_DIRECTORY | O_NOFOLLOW natively reports a link as no directory.
    if (s.reparse_points.contains(*child)) return std::unexpected(platform_error(4395, ENOTDIR));
    if (!s.directories.contains(*child)) {
      return std::unexpected(s.files.contains(*child) ? platform_error(267, ENOTDIR) : file_not_found());
    }
    auto path = std::make_shared<std::string>(*child);
    s.directory_paths.push_back(path);
    return std::make_unique<FakeDirectory>(files_, state_, std::move(path));
  }();
  // The lambda has released the mutex by now, and a new handle's path is already registered. An
  // action that calls swap_for_junction() therefore moves this handle along with the folder.
  if (after) after();
  return opened;
}

// Waits at the open gate of `path`, if it has one, outside the fake's lock.
void pass_open_gate(FakeFiles::State& s, const std::string& path) {
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard lock(s.mutex);
    if (auto it = s.open_gates.find(path); it != s.open_gates.end()) gate = it->second;
  }
  if (gate) gate->pass();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hold

struct FakeFiles::Hold::Impl {
  // Exists only to tie one open record to a scope: the destructor erases it and so lifts the
  // sharing limits.
  std::shared_ptr<State> state;
  std::uint64_t id;
  ~Impl() {
    std::lock_guard lock(state->mutex);
    state->opens.erase(id);
  }
};

FakeFiles::Hold::Hold(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FakeFiles::Hold::Hold(Hold&&) noexcept = default;
// Assigning over a live Hold destroys its Impl and so releases the older hold. These members are
// defaulted here because the unique_ptr needs the complete Impl to delete it.
FakeFiles::Hold& FakeFiles::Hold::operator=(Hold&&) noexcept = default;
FakeFiles::Hold::~Hold() = default;

// ---------------------------------------------------------------------------------------------
// FakeFiles

FakeFiles::FakeFiles() : state_(std::make_shared<State>()) {}

// Opens the gates still registered, so that threads held in pass() do not wait for ever once the
// fake goes away.
FakeFiles::~FakeFiles() {
  std::lock_guard lock(state_->mutex);
  for (auto& [path, gate] : state_->gates) gate->open();
  for (auto& [path, gate] : state_->write_gates) gate->open();
  for (auto& [path, gate] : state_->open_gates) gate->open();
}

// Hands out the gate already there, if any, so repeated calls for one path share it. block_reads()
// and block_writes() make a new one each time.
std::shared_ptr<Gate> FakeFiles::block_opens(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  auto& gate = state_->open_gates[path];
  if (!gate) gate = std::make_shared<Gate>();
  return gate;
}

os::Result<std::unique_ptr<os::ReadableFile>> FakeFiles::open_read(const std::string& given, os::Share share) {
  const std::string path = local_form(given);
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard lock(state_->mutex);
    if (auto it = state_->open_gates.find(path); it != state_->open_gates.end()) gate = it->second;
  }
  if (gate) gate->pass();  // outside the lock, as for reads
  std::function<void()> after;
  os::Result<std::unique_ptr<os::ReadableFile>> opened = [&]() -> os::Result<std::unique_ptr<os::ReadableFile>> {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    // Records the path as the caller wrote it, prefix included, while the lookups use the local
    // form. The other opening methods record the local form.
    s.opened.push_back(given);
    if (auto e = s.injected(Op::open_read, path)) return std::unexpected(*e);
    if (s.directories.contains(path)) return std::unexpected(is_a_directory());
    auto it = s.files.find(path);
    // A mark as reparse point is not looked at here: a path that is only a link counts as missing.
    if (it == s.files.end()) return std::unexpected(s.parent_exists(path) ? file_not_found() : path_not_found());
    if (s.sharing_conflict(path, kRead, bits(share))) return std::unexpected(sharing_violation());
    std::uint64_t id = s.add_open(path, kRead, bits(share));
    // Reached only by a successful open, so a refused one leaves the action in place for the next
    // try.
    if (auto hook = s.after_open.find(path); hook != s.after_open.end()) {
      after = std::move(hook->second);
      s.after_open.erase(hook);
    }
    return std::make_unique<FakeReadable>(state_, it->second, path, id);
  }();
  if (after) after();  // outside the lock: it may use the fake
  return opened;
}

// Takes the mutex itself, so call it before locking. Under Windows syntax "\\?\C:\a" becomes
// "C:\a"; a prefixed path without a drive after it is returned unchanged, and so is everything
// under another syntax.
std::string FakeFiles::local_form(const std::string& path) const {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->syntax != os::PathSyntax::windows) return path;
  }
  // Clamped to the path's length, because substr() throws when the start lies past the end.
  const std::string_view rest = std::string_view(path).substr(std::min(path.size(), kLongPrefix.size()));
  if (path.starts_with(kLongPrefix) && has_drive(rest)) return std::string(rest);
  return path;
}

os::PathSyntax FakeFiles::path_syntax() const {
  std::lock_guard lock(state_->mutex);
  return state_->syntax;
}

// Changes how later calls read and report paths. Paths already stored are not converted.
void FakeFiles::set_path_syntax(os::PathSyntax syntax) {
  std::lock_guard lock(state_->mutex);
  state_->syntax = syntax;
}

os::Result<std::unique_ptr<os::ReadableFile>> FakeFiles::open_read_local(const std::string& given, os::Share share) {
  const std::string path = local_form(given);
  auto opened = open_read(path, share);
  if (!opened) return opened;
  // Declared after `opened`, so on return it is released before a refused handle is destroyed. The
  // handle's destructor locks the same mutex and would otherwise block on it.
  std::lock_guard lock(state_->mutex);
  // Refused after the open, as the adapters refuse a handle that is no disk file: the
  // handle closes on return.
  if (state_->not_disk.contains(path)) return std::unexpected(os::not_local_disk_file());
  return opened;
}

// Stored under the path as written, while open handles look it up by the local form. Under Windows
// syntax give "C:\a", not "\\?\C:\a"; the same goes for the other setters here that do not call
// local_form().
void FakeFiles::report_size(const std::string& path, std::uint64_t size) {
  std::lock_guard lock(state_->mutex);
  state_->reported_sizes[path] = size;
}

void FakeFiles::mark_not_local_disk(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  state_->not_disk.insert(path);
}

// Applies to read handles opened by this path; identity_of() goes on giving the file's own number.
// Giving two paths one identity makes their handles look like the same file.
void FakeFiles::set_identity(const std::string& given, os::FileIdentity identity) {
  const std::string path = local_form(given);
  std::lock_guard lock(state_->mutex);
  state_->identities[path] = identity;
}

std::vector<std::string> FakeFiles::opened() const {
  std::lock_guard lock(state_->mutex);
  return state_->opened;
}

std::vector<std::string> FakeFiles::held_folders() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> out;
  for (const auto& [id, r] : state_->opens) {
    // A folder held twice is listed twice, and one erased while held appears as an empty string,
    // since detach_opens() cleared its path. The records come in the order of opening, hence the
    // sort.
    if (r.folder) out.push_back(r.path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// Keeps the number and path it was made with. swap_for_junction() moves its open record, but
// security() still asks by the old path.
class FakeHeldFolder final : public os::HeldFolder {
 public:
  FakeHeldFolder(std::shared_ptr<FakeFiles::State> state, std::uint64_t id, std::uint64_t number, std::string path)
      : state_(std::move(state)), id_(id), number_(number), path_(std::move(path)) {}
  ~FakeHeldFolder() override {
    std::lock_guard lock(state_->mutex);
    state_->opens.erase(id_);
  }
  // The middle value is 1 where files have 0, so a folder's identity differs from a file's.
  os::Result<os::FileIdentity> identity() override { return os::FileIdentity{kVolume, 1, number_}; }
  os::Result<os::FolderSecurity> security() override {
    os::SecuritySource* source = nullptr;
    {
      std::lock_guard lock(state_->mutex);
      source = state_->security;
    }
    // N.B. Outside the lock: the source is another fake with a lock of its own.
    if (source == nullptr) return FakeSecuritySource::system_only();
    return source->folder_security(path_);
  }

 private:
  std::shared_ptr<FakeFiles::State> state_;
  std::uint64_t id_;
  std::uint64_t number_;
  std::string path_;
};

}  // namespace

os::Result<std::unique_ptr<os::HeldFolder>> FakeFiles::hold_folder(const std::string& given) {
  const std::string path = local_form(given);
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  s.opened.push_back(path);
  if (auto e = s.injected(Op::hold_folder, path)) return std::unexpected(*e);
  if (s.files.contains(path)) return std::unexpected(not_a_directory());
  if (!s.directories.contains(path)) return std::unexpected(s.parent_exists(path) ? file_not_found() : path_not_found());
  // Deletion is not shared, so a Hold or handle on the same path must not need it, and a second
  // hold of the folder is still allowed.
  if (s.sharing_conflict(path, kRead, kRead | kWrite)) return std::unexpected(sharing_violation());
  const std::uint64_t id = s.add_open(path, kRead, kRead | kWrite);
  s.opens[id].folder = true;
  // The counter advances even when the folder has its number already: if the first hold gets 5, a
  // second one gets 5 again and the counter stands at 7. Numbers can be skipped but are not given
  // out twice. erase() drops the entry, so a folder made anew under the same path gets a new
  // number.
  const auto number = s.folder_numbers.try_emplace(path, s.next_node++).first->second;
  return std::make_unique<FakeHeldFolder>(state_, id, number, path);
}

void FakeFiles::use_security(os::SecuritySource& source) {
  std::lock_guard lock(state_->mutex);
  // Only the address is kept, so the source must live as long as held folders are asked for their
  // security.
  state_->security = &source;
}

void FakeFiles::set_final_path(const std::string& path, std::string final_path) {
  std::lock_guard lock(state_->mutex);
  state_->final_paths[path] = std::move(final_path);
}

// One action per path: a second call before the open replaces the first.
void FakeFiles::after_next_open(const std::string& path, std::function<void()> action) {
  std::lock_guard lock(state_->mutex);
  state_->after_open[path] = std::move(action);
}

os::Result<std::unique_ptr<os::ReadableFile>> FakeFiles::open_read_no_follow(const std::string& given, os::Share share) {
  const std::string path = local_form(given);
  {
    std::lock_guard lock(state_->mutex);
    // The mutex is released again before open_read() is called, as that locks it too. A refusal
    // here is recorded and counted by hand, and planned failures are not consulted for it.
    if (state_->reparse_points.contains(path)) {
      state_->opened.push_back(path);
      ++state_->counts[Op::open_read];
      return std::unexpected(reparse_refused());
    }
  }
  return open_read(path, share);
}

os::Result<os::ExclusiveOpen> FakeFiles::probe_exclusive(const std::string& given) {
  const std::string path = local_form(given);
  pass_open_gate(*state_, path);
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  s.opened.push_back(path);
  if (auto e = s.injected(Op::probe_exclusive, path)) return std::unexpected(*e);
  if (s.reparse_points.contains(path)) return std::unexpected(reparse_refused());
  if (s.directories.contains(path)) return std::unexpected(is_a_directory());
  if (!s.files.contains(path)) return std::unexpected(s.parent_exists(path) ? file_not_found() : path_not_found());
  // Sharing nothing makes any open record on the path a conflict: for a reader that shares
  // everything, 1 & ~0 is still not 0. That is an answer, not an error, and the probe leaves no
  // record of its own.
  if (s.sharing_conflict(path, kRead | kWrite, 0)) return os::ExclusiveOpen::held_elsewhere;
  return os::ExclusiveOpen::opened;
}

os::Result<std::unique_ptr<os::AppendableFile>> FakeFiles::open_append(const std::string& given, os::Share share) {
  const std::string path = local_form(given);
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  s.opened.push_back(path);
  if (auto e = s.injected(Op::open_append, path)) return std::unexpected(*e);
  if (s.reparse_points.contains(path)) return std::unexpected(reparse_refused());
  if (s.directories.contains(path)) return std::unexpected(is_a_directory());
  if (!s.parent_exists(path)) return std::unexpected(path_not_found());
  if (s.sharing_conflict(path, kWrite, bits(share))) return std::unexpected(sharing_violation());
  // Creates the file when it is missing. This comes after the sharing check, so a refused open
  // does not leave an empty file behind.
  auto& node = s.files[path];
  if (!node) node = s.make_node();
  std::uint64_t id = s.add_open(path, kWrite, bits(share));
  return std::make_unique<FakeAppendable>(state_, node, path, id);
}

os::Result<os::FileInfo> FakeFiles::info(const std::string& given) {
  const std::string path = local_form(given);
  pass_open_gate(*state_, path);
  std::function<void()> after;
  auto found = [&]() -> os::Result<os::FileInfo> {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (auto e = s.injected(Op::info, path)) return std::unexpected(*e);
    after = s.take_after_access(path);
    // Tested first, so a marked path is reported as a link and not as a folder, even if it is in
    // `directories` too.
    if (s.reparse_points.contains(path)) return os::FileInfo{.directory = false, .reparse_point = true};
    if (s.directories.contains(path)) return os::FileInfo{.directory = true, .reparse_point = false};
    if (s.files.contains(path)) return os::FileInfo{};
    return std::unexpected(s.parent_exists(path) ? file_not_found() : path_not_found());
  }();
  if (after) after();  // outside the lock: it may use the fake
  return found;
}

os::Result<std::unique_ptr<os::Directory>> FakeFiles::open_directory(const std::string& given) {
  const std::string path = local_form(given);
  std::function<void()> after;
  auto opened = [&]() -> os::Result<std::unique_ptr<os::Directory>> {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    s.opened.push_back(path);
    if (auto e = s.injected(Op::open_directory, path)) return std::unexpected(*e);
    after = s.take_after_access(path);
    // Links are not refused here, unlike in FakeDirectory. What swap_for_junction() leaves behind
    // is in reparse_points only, so opening it gives file not found.
    if (!s.directories.contains(path)) {
      return std::unexpected(s.files.contains(path) ? platform_error(267, ENOTDIR) : file_not_found());
    }
    auto held = std::make_shared<std::string>(path);
    s.directory_paths.push_back(held);
    return std::make_unique<FakeDirectory>(*this, state_, std::move(held));
  }();
  if (after) after();
  return opened;
}

void FakeFiles::after_next_access(const std::string& path, std::function<void()> action) {
  std::lock_guard lock(state_->mutex);
  state_->after_access[path] = std::move(action);
}

// Moves the folder and everything beneath it to a new name, and leaves a reparse point at the old
// one. Open records and Directory handles follow the move. Gates, limits, overrides and planned
// failures stay with the old paths.
void FakeFiles::swap_for_junction(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  const std::string moved = path + ".swapped-" + std::to_string(++s.swaps);
  // In the first swap of "C:\d", "C:\d\f" becomes "C:\d.swapped-1\f", while "C:\dx" gives no value
  // and keeps its name.
  auto moved_name = [&](const std::string& p) -> std::optional<std::string> {
    if (p == path) return moved;
    if (is_beneath(p, path)) return moved + p.substr(path.size());
    return std::nullopt;
  };
  // Keys of a map or set cannot be changed in place, so each container is built anew with the
  // moved names.
  std::map<std::string, std::shared_ptr<Node>> files;
  for (auto& [p, node] : s.files) files[moved_name(p).value_or(p)] = node;
  s.files = std::move(files);
  std::set<std::string> directories;
  for (const auto& d : s.directories) directories.insert(moved_name(d).value_or(d));
  s.directories = std::move(directories);
  std::map<std::string, std::uint64_t> folder_numbers;
  for (const auto& [d, number] : s.folder_numbers) folder_numbers[moved_name(d).value_or(d)] = number;
  s.folder_numbers = std::move(folder_numbers);
  std::set<std::string> reparse_points;
  for (const auto& r : s.reparse_points) reparse_points.insert(moved_name(r).value_or(r));
  s.reparse_points = std::move(reparse_points);
  for (auto& [id, r] : s.opens) {
    if (auto m = moved_name(r.path)) r.path = *m;
  }
  std::erase_if(s.directory_paths, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : s.directory_paths) {
    if (auto held = weak.lock()) {
      if (auto m = moved_name(*held)) *held = *m;
    }
  }
  // Has to come after reparse_points is rebuilt, or the new mark would be moved along with the
  // folder.
  s.reparse_points.insert(path);
}

os::Result<void> FakeFiles::rename_replace(const std::string& given_from, const std::string& given_to) {
  const std::string from = local_form(given_from);
  const std::string to = local_form(given_to);
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  if (auto e = s.injected(Op::rename, from, to)) return std::unexpected(*e);
  bool from_link = s.reparse_points.contains(from);
  auto it = s.files.find(from);
  if (it == s.files.end() && !from_link) {
    return std::unexpected(s.directories.contains(from) ? access_denied() : file_not_found());
  }
  if (!s.parent_exists(to)) return std::unexpected(path_not_found());
  if (s.directories.contains(to)) return std::unexpected(is_a_directory());
  // Sharing everything means only the other side can object: the rename is refused if an open
  // record on the source does not share deletion.
  if (s.sharing_conflict(from, kDelete, kAll)) return std::unexpected(sharing_violation());
  // Replacing a target that is open without delete sharing is refused as access denied.
  if (s.sharing_conflict(to, kDelete, kAll)) return std::unexpected(access_denied());
  // Taken before the erase below, which invalidates `it`. It is null when the source is only a
  // link.
  std::shared_ptr<Node> node = it != s.files.end() ? it->second : nullptr;
  s.files.erase(from);
  s.files.erase(to);
  if (node) s.files[to] = std::move(node);
  s.reparse_points.erase(from);
  s.reparse_points.erase(to);
  if (from_link) s.reparse_points.insert(to);
  // The order matters: first the records of the replaced target lose their name, then those of the
  // source take it over. The other way round, the source's own handles would be detached.
  s.detach_opens(to);
  for (auto& [id, r] : s.opens) {
    if (r.path == from) r.path = to;
  }
  return {};
}

os::Result<void> FakeFiles::remove(const std::string& given) {
  const std::string path = local_form(given);
  pass_open_gate(*state_, path);
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  if (auto e = s.injected(Op::remove, path)) return std::unexpected(*e);
  if (s.directories.contains(path)) return std::unexpected(is_a_directory());
  if (!s.files.contains(path) && !s.reparse_points.contains(path)) {
    return std::unexpected(s.parent_exists(path) ? file_not_found() : path_not_found());
  }
  if (s.sharing_conflict(path, kDelete, kAll)) return std::unexpected(sharing_violation());
  s.files.erase(path);
  // For a link this removes the mark itself. FakeDirectory::remove_file() refuses links before it
  // gets here.
  s.reparse_points.erase(path);
  s.detach_opens(path);
  return {};
}

os::Result<void> FakeFiles::create_directories(const std::string& given) {
  const std::string path = local_form(given);
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  if (auto e = s.injected(Op::create_directories, path)) return std::unexpected(*e);
  std::string full = strip_trailing_separators(path);
  // For "C:\a\b" the prefixes are "C:", "C:\a" and "C:\a\b". Starting at 1 skips the empty prefix
  // before a leading separator, and an empty path succeeds without adding anything.
  for (std::size_t i = 1; i <= full.size(); ++i) {
    if (i < full.size() && !is_separator(full[i])) continue;
    std::string prefix = full.substr(0, i);
    // Folders that exist already are fine; only a file or link in the way fails. Prefixes added
    // before it was met remain.
    if (s.files.contains(prefix) || s.reparse_points.contains(prefix)) return std::unexpected(already_exists());
    s.directories.insert(prefix);
  }
  return {};
}

void FakeFiles::add_file(const std::string& given, std::string content) {
  const std::string path = local_form(given);
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  s.create_parents(path);
  auto& node = s.files[path];
  // An existing file keeps its node and so its number, owner and open handles, which then see the
  // new content. Use repoint() to put a different file under the name.
  if (!node) node = s.make_node();
  node->content = std::move(content);
}

void FakeFiles::link_file(const std::string& existing, const std::string& link) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  s.create_parents(link);
  // Both names now share one node. at() throws if `existing` is not a file.
  s.files[link] = s.files.at(existing);
}

void FakeFiles::set_owner(const std::string& path, std::string sid) {
  std::lock_guard lock(state_->mutex);
  // The owner belongs to the node, so every hard link to the file shows the change. at() throws
  // for an unknown path.
  state_->files.at(path)->owner = std::move(sid);
}

void FakeFiles::repoint(const std::string& path, std::string content) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  s.create_parents(path);
  // A new node with its own number: handles opened earlier keep the former content and identity,
  // while new opens get this one.
  auto node = s.make_node();
  node->content = std::move(content);
  s.files[path] = std::move(node);
  // The handles open on the file the path named before no longer constrain opens by the path.
  s.detach_opens(path);
}

void FakeFiles::add_directory(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  std::string full = strip_trailing_separators(path);
  state_->create_parents(full);
  state_->directories.insert(full);
}

// Takes whole trees and ignores sharing, planned failures and call counts, unlike remove().
// Handles already open keep their nodes, and limits or gates set for the paths stay.
void FakeFiles::erase(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  std::erase_if(s.files, [&](const auto& kv) { return kv.first == path || is_beneath(kv.first, path); });
  std::erase_if(s.directories, [&](const auto& d) { return d == path || is_beneath(d, path); });
  std::erase_if(s.folder_numbers, [&](const auto& kv) { return kv.first == path || is_beneath(kv.first, path); });
  std::erase_if(s.reparse_points, [&](const auto& r) { return r == path || is_beneath(r, path); });
  s.detach_opens(path);
}

std::optional<os::FileIdentity> FakeFiles::identity_of(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->files.find(path);
  if (it == state_->files.end()) return std::nullopt;
  return os::FileIdentity{kVolume, 0, it->second->number};
}

std::optional<std::string> FakeFiles::content(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->files.find(path);
  if (it == state_->files.end()) return std::nullopt;
  return it->second->content;
}

bool FakeFiles::is_file(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  return state_->files.contains(path);
}

bool FakeFiles::is_directory(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  return state_->directories.contains(path);
}

std::vector<std::string> FakeFiles::file_paths() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> out;
  for (const auto& [path, node] : state_->files) out.push_back(path);
  return out;
}

void FakeFiles::fail(Op op, const std::string& path, os::OsError error) {
  std::lock_guard lock(state_->mutex);
  state_->failures[{op, path}] = std::move(error);
}

// `n` counts from the creation of the fake, not from this call, so calls(op) + 1 means the next
// one. A number that has already passed never fires.
void FakeFiles::fail_nth(Op op, std::size_t n, os::OsError error) {
  std::lock_guard lock(state_->mutex);
  state_->nth_failures[{op, n}] = std::move(error);
}

// Byte budgets and call counts are left as they are.
void FakeFiles::clear_failures() {
  std::lock_guard lock(state_->mutex);
  state_->failures.clear();
  state_->nth_failures.clear();
}

std::size_t FakeFiles::calls(Op op) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->counts.find(op);
  return it == state_->counts.end() ? 0 : it->second;
}

// Only adds the mark. A file or folder already at the path stays and shows again once the mark is
// removed.
void FakeFiles::mark_reparse_point(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  state_->create_parents(path);
  state_->reparse_points.insert(path);
}

// Counted per handle from its opening, including bytes delivered before this call, so a newly
// opened handle starts with the full amount.
void FakeFiles::fail_reads_after(const std::string& path, std::size_t bytes, os::OsError error) {
  std::lock_guard lock(state_->mutex);
  state_->read_budgets.insert_or_assign(path, std::pair{bytes, std::move(error)});
}

// Makes reads come up short, for callers that must loop. A `max` of 0 makes each read return 0,
// which looks like the end of the file.
void FakeFiles::limit_reads(const std::string& path, std::size_t max) {
  std::lock_guard lock(state_->mutex);
  state_->read_limits[path] = max;
}

// A second call replaces the gate in the map. Reads held at the former one wait until that gate is
// opened through the pointer returned for it.
std::shared_ptr<Gate> FakeFiles::block_reads(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  auto gate = std::make_shared<Gate>();
  state_->gates[path] = gate;
  return gate;
}

std::shared_ptr<Gate> FakeFiles::block_writes(const std::string& path) {
  std::lock_guard lock(state_->mutex);
  auto gate = std::make_shared<Gate>();
  state_->write_gates[path] = gate;
  return gate;
}

void FakeFiles::limit_writes(const std::string& path, std::size_t max) {
  std::lock_guard lock(state_->mutex);
  state_->write_limits[path] = max;
}

// Counted from this call and over all handles on the path, unlike the budget for reads.
void FakeFiles::fail_writes_after(const std::string& path, std::size_t bytes, os::OsError error) {
  std::lock_guard lock(state_->mutex);
  state_->write_budgets.insert_or_assign(path, std::pair{bytes, std::move(error)});
}

// Acts as another reader with the path open, until the returned Hold is destroyed. The file need
// not exist, and with a share of 0 any other open of the path conflicts.
FakeFiles::Hold FakeFiles::hold(const std::string& path, os::Share share) {
  std::lock_guard lock(state_->mutex);
  std::uint64_t id = state_->add_open(path, kRead, bits(share));
  return Hold(std::unique_ptr<Hold::Impl>(new Hold::Impl{state_, id}));
}

}  // namespace velaxis::fakes
