#pragma once

// An in-memory os::Files for tests, with switchable failures.
//
// The model: a set of directories and a map from path text to file contents. Paths are compared
// byte for byte; a path's parent is the text before its last '/' or '\'. Opening or creating a
// file whose parent is not a known directory fails with path_not_found() (as a real file system
// does), so tests add files with add_file(), which creates the parents, or create directories.
//
// Open handles refer to the file, not to its name: after a rename an append handle writes into
// the renamed file, and after remove() a handle still works while the name is gone (POSIX
// semantics, and Windows' for handles opened with delete sharing).
//
// Sharing follows the Windows rules between the fake's own handles: a new open must be allowed by
// the share modes of every handle already open on the file, and its own share mode must allow
// their access; rename_replace and remove need delete sharing from every open handle (on the
// source and on the target). A refused open, remove or rename of a held source fails with
// sharing_violation() (code 32); replacing a held target fails with access_denied() (5), as
// Windows answers. hold() keeps such a handle without a file object, e.g. "held open by another
// process without delete sharing".
//
//   fakes::FakeFiles files;
//   files.add_file("/data/core.exe", "bytes");
//   files.fail(FakeFiles::Op::open_append, "/data/helper.log", fakes::access_denied());
//   files.fail_nth(FakeFiles::Op::rename, 2, fakes::access_denied());   // 2nd rename fails
//   files.mark_reparse_point("/data/helper.log");   // open_append refuses, info reports it
//   files.fail_reads_after("/data/core.exe", 100, fakes::read_fault());  // an I/O error part-way
//   files.fail_writes_after("/data/helper.log", 3, fakes::access_denied());  // a write cut off
//   auto gate = files.block_reads("/data/core.exe");  // reads wait until gate->open()
//   auto wgate = files.block_writes("/data/helper.log");  // writes likewise
//   auto ogate = files.block_opens("/data/app_alive.lock");  // opens (and info) likewise
//   auto held = files.hold("/data/helper.log.1", os::Share::read | os::Share::write);
//   // ... removing helper.log.1 or renaming it away now fails with 32, and renaming another
//   // file over it with 5, until `held` is destroyed
//
// Every member is safe to call from any thread. Failures injected with fail() stay until
// clear_failures(); those of fail_nth() fire once.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "os/files.h"

namespace velaxis::fakes {

// The codes the real adapters would report, for the failures the fake produces by itself.
os::OsError file_not_found();     // 2 on both platforms
os::OsError path_not_found();     // a missing parent directory: 3 (Windows), ENOENT natively
os::OsError access_denied();      // 5 (Windows), EACCES natively
os::OsError sharing_violation();  // 32, the Windows code, on both builds
os::OsError already_exists();     // 183 (Windows), EEXIST natively
os::OsError is_a_directory();     // 5 (Windows), EISDIR natively
os::OsError reparse_refused();    // 4395 ERROR_REPARSE_POINT_ENCOUNTERED (Windows), ELOOP natively
os::OsError read_fault();         // 30 ERROR_READ_FAULT (Windows), EIO natively
os::OsError not_a_directory();    // 267 ERROR_DIRECTORY (Windows), ENOTDIR natively

// A gate that blocked reads wait on. Reads that arrive while it is closed wait; open() lets all
// of them (and every later read) through.
class Gate {
 public:
  void open();
  bool is_open() const;
  // Blocks until at least `n` reads have arrived at the gate (waiting or let through).
  void wait_for_arrivals(std::size_t n, std::source_location where = std::source_location::current());
  std::size_t arrivals() const;

  // Used by the fake's files.
  void pass();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::size_t arrivals_ = 0;
};

class FakeFiles final : public os::Files {
 public:
  // The operations that can be made to fail. read, size_read, final_path and identity apply to
  // ReadableFile handles (final_path answers, as Windows does for a local file, the path given
  // at open in the "\\?\X:\..." form, unless set_final_path says otherwise; identity is one
  // volume and a number per file, so handles on one file
  // agree and handles on different files differ),
  // write and size_append to AppendableFile handles; the path is the one given at open.
  // open_directory counts the opens of folders, by path and relative to a Directory; the
  // other operations of a Directory count as the same operations by path.
  enum class Op { open_read, open_append, probe_exclusive, info, rename, remove, create_directories, read, size_read, write, size_append, final_path, identity, hold_folder, open_directory };

  // Keeps a handle open on a path for as long as it lives (see hold()).
  class Hold {
   public:
    Hold(Hold&&) noexcept;
    Hold& operator=(Hold&&) noexcept;
    ~Hold();

   private:
    friend class FakeFiles;
    struct Impl;
    explicit Hold(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
  };

  FakeFiles();
  ~FakeFiles() override;  // opens every gate, so that no blocked read outlives the test

  // --- the os::Files interface
  os::Result<std::unique_ptr<os::ReadableFile>> open_read(const std::string& path, os::Share share) override;
  // As open_read, but a path marked as a reparse point is refused with reparse_refused().
  // Counted and failed as Op::open_read.
  os::Result<std::unique_ptr<os::ReadableFile>> open_read_no_follow(const std::string& path, os::Share share) override;
  // held_elsewhere when a handle of the fake (or a hold()) on the file forbids a read-write
  // open without sharing.
  // Windows unless set_path_syntax says otherwise.
  os::PathSyntax path_syntax() const override;
  // As open_read (counted and failed as Op::open_read); then a path marked with
  // mark_not_local_disk is refused with os::not_local_disk_file(), the handle closed.
  os::Result<std::unique_ptr<os::ReadableFile>> open_read_local(const std::string& path, os::Share share) override;
  // A directory of the fake, held with read and write sharing (held_folders() lists it) until
  // the returned object goes. The fake renames no directories, so it does not enforce the hold.
  os::Result<std::unique_ptr<os::HeldFolder>> hold_folder(const std::string& path) override;
  // Held folders answer security() from `source` by their path (it must outlive the fake's
  // handles); without one, as fakes::FakeSecuritySource answers for a folder nobody set.
  void use_security(os::SecuritySource& source);
  os::Result<os::ExclusiveOpen> probe_exclusive(const std::string& path) override;
  os::Result<std::unique_ptr<os::AppendableFile>> open_append(const std::string& path, os::Share share) override;
  os::Result<os::FileInfo> info(const std::string& path) override;
  os::Result<void> rename_replace(const std::string& from, const std::string& to) override;
  os::Result<void> remove(const std::string& path) override;
  os::Result<void> create_directories(const std::string& path) override;
  // A handle on the folder: what a Directory opens is found beneath the path that folder has
  // now, which follows it through swap_for_junction().
  os::Result<std::unique_ptr<os::Directory>> open_directory(const std::string& path) override;

  // --- contents
  // Creates or replaces a file (and its parent directories).
  void add_file(const std::string& path, std::string content);
  // A hard link: `link` becomes a second name of the file at `existing` (which must be a file).
  void link_file(const std::string& existing, const std::string& link);
  // The account that owns the file at `path` (a string SID); files start owned by kDefaultOwner.
  static constexpr std::string_view kDefaultOwner = "S-1-5-18";
  void set_owner(const std::string& path, std::string sid);
  // The path comes to name a new file with `content`, as when a junction in a parent folder is
  // pointed elsewhere: handles already open keep reading the file they were opened on.
  void repoint(const std::string& path, std::string content);
  // Handles opened at `path` answer `final_path` for their final path instead of "\\?\" + `path` (a
  // file reached through a link, or on a network share: "\\?\UNC\server\share\...").
  void set_final_path(const std::string& path, std::string final_path);
  // Runs `action` once, right after the next successful open_read of `path` and outside the
  // fake's lock, as another process acting at that moment would.
  void after_next_open(const std::string& path, std::function<void()> action);
  void add_directory(const std::string& path);  // with its parents
  void set_path_syntax(os::PathSyntax syntax);
  // Handles opened at `path` report `size` from size() whatever their content (a file too large
  // to make in memory).
  void report_size(const std::string& path, std::uint64_t size);
  // The file at `path` is a pipe, a device or on a share: open_read_local opens it, then refuses.
  void mark_not_local_disk(const std::string& path);
  // Handles opened at `path` report `identity` (two files given one identity, as two volumes
  // with one serial number would).
  void set_identity(const std::string& path, os::FileIdentity identity);
  // Every path given to an open of any kind (reads, appends, probes, folder holds), in order,
  // whether the open succeeded or not.
  std::vector<std::string> opened() const;
  // The folders held right now by hold_folder, sorted.
  std::vector<std::string> held_folders() const;
  // Another process renames the folder at `path` away and puts a junction in its place:
  // Directory handles open on it (or beneath it) follow the folder to its new name, and `path`
  // becomes a reparse point. What a test then adds beneath `path` stands for the junction's
  // target, which an open by path reaches (the fake does not check the folders on a path).
  void swap_for_junction(const std::string& path);
  // Runs `action` once, right after the next info() or open_directory() of `path` (by path or
  // relative to a Directory), outside the fake's lock: a check, then another process acting.
  void after_next_access(const std::string& path, std::function<void()> action);
  // Removes a file, or a directory with everything beneath it, as another process would (no
  // sharing checks, no failures). Open handles keep working.
  void erase(const std::string& path);
  std::optional<std::string> content(const std::string& path) const;
  // The identity a handle opened at `path` now would report; absent when no file is there.
  std::optional<os::FileIdentity> identity_of(const std::string& path) const;
  bool is_file(const std::string& path) const;
  bool is_directory(const std::string& path) const;
  std::vector<std::string> file_paths() const;  // sorted

  // --- failures
  // Every call of `op` on `path` fails with `error` (for rename: `path` as source or target).
  void fail(Op op, const std::string& path, os::OsError error);
  // The `n`-th call of `op` (1-based, counted over all paths since the fake was made) fails once.
  void fail_nth(Op op, std::size_t n, os::OsError error);
  void clear_failures();
  std::size_t calls(Op op) const;

  // The path is a symbolic link or junction: info() reports reparse_point (and no directory),
  // open_append(), open_read_no_follow() and probe_exclusive() refuse it with reparse_refused(),
  // as the real adapters do. open_read() reads through it to the file's contents, if any.
  void mark_reparse_point(const std::string& path);

  // Reads of files opened at `path` deliver `bytes` bytes in total, then fail with `error`.
  void fail_reads_after(const std::string& path, std::size_t bytes, os::OsError error);
  // Reads of files opened at `path` return at most `max` bytes each.
  void limit_reads(const std::string& path, std::size_t max);
  // Reads of files opened at `path` wait until the returned gate is opened.
  std::shared_ptr<Gate> block_reads(const std::string& path);
  // Writes to files opened at `path` wait until the returned gate is opened (the gate counts
  // them as arrivals, as for reads).
  std::shared_ptr<Gate> block_writes(const std::string& path);
  // Opens of `path` (open_read and its variants, probe_exclusive, info, remove) wait until the
  // returned gate is opened, as an open held up by an oplock (whose break it waits for without
  // limit) or a slow volume would. The gate counts them as arrivals.
  std::shared_ptr<Gate> block_opens(const std::string& path);
  // Writes to files opened at `path` accept at most `max` bytes each.
  void limit_writes(const std::string& path, std::size_t max);
  // Writes to files opened at `path` accept `bytes` more bytes in all (a write that would go
  // past them is cut short there); the next one fails with `error`, once.
  void fail_writes_after(const std::string& path, std::size_t bytes, os::OsError error);

  // Keeps a handle open on the file at `path` (which need not exist) with read access and the
  // given share mode: Share::none makes every open, rename and remove of it fail;
  // Share::read | Share::write makes only renames and removes fail (see the sharing rules above).
  Hold hold(const std::string& path, os::Share share);

  struct State;

 private:
  // `path` as the fake keeps it: with the Windows syntax, "\\?\X:\..." names "X:\...", as a
  // path given back from final_path must.
  std::string local_form(const std::string& path) const;

  std::shared_ptr<State> state_;
};

}  // namespace velaxis::fakes
