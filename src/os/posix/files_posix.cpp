#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "os/files.h"
#include "os/posix/fd.h"
#include "os/posix/folder_security_posix.h"

namespace velaxis::os {
namespace {

using posix::UniqueFd;

// Natively sharing is advisory only: the share argument has no counterpart.

Result<std::uint64_t> size_of(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  return static_cast<std::uint64_t>(st.st_size);
}

class PosixReadable final : public ReadableFile {
 public:
  explicit PosixReadable(UniqueFd fd) : fd_(std::move(fd)) {}

  Result<std::size_t> read(std::span<std::byte> buf) override {
    for (;;) {
      ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;  // nothing was read: repeating is exact
      return std::unexpected(last_os_error());
    }
  }

  Result<std::uint64_t> size() override { return size_of(fd_.get()); }

  Result<std::string> final_path() override {
    std::string link = "/proc/self/fd/" + std::to_string(fd_.get());
    std::string buf(256, '\0');
    for (;;) {
      ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
      if (n < 0) return std::unexpected(last_os_error());
      // readlink does not say whether it cut the text: a full buffer may have.
      if (static_cast<std::size_t>(n) == buf.size()) {
        buf.resize(buf.size() * 2);
        continue;
      }
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
  }

  Result<FileIdentity> identity() override {
    struct stat st{};
    if (::fstat(fd_.get(), &st) != 0) return std::unexpected(last_os_error());
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
  }

 private:
  UniqueFd fd_;
};

class PosixAppendable final : public AppendableFile {
 public:
  explicit PosixAppendable(UniqueFd fd) : fd_(std::move(fd)) {}

  Result<std::uint64_t> size() override { return size_of(fd_.get()); }

  // An interrupted write is reported, not repeated here: the caller owns the retry (the port's
  // contract), and may count it or give up.
  Result<std::size_t> write(std::span<const std::byte> data) override {
    ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n < 0) return std::unexpected(last_os_error());
    return static_cast<std::size_t>(n);
  }

  Result<std::uint32_t> link_count() override {
    struct stat st{};
    if (::fstat(fd_.get(), &st) != 0) return std::unexpected(last_os_error());
    return static_cast<std::uint32_t>(st.st_nlink);
  }

  Result<std::string> owner() override {
    struct stat st{};
    if (::fstat(fd_.get(), &st) != 0) return std::unexpected(last_os_error());
    return st.st_uid == 0 ? std::string("S-1-5-18") : "S-1-5-21-0-0-0-" + std::to_string(st.st_uid);
  }

 private:
  UniqueFd fd_;
};

// open() may be interrupted while it waits (a FIFO, a slow file system); repeat it then.
// A path with a NUL is refused before the call, which would see only the text before it.
int open_retrying(const std::string& path, int flags, mode_t mode = 0) {
  if (path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  for (;;) {
    int fd = ::open(path.c_str(), flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// POSIX opens a folder for reading as readily as a file; Windows refuses it (the open of a
// folder needs backup semantics), and so does this adapter, with the code a read would give.
Result<void> refuse_folder(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_from_code(EISDIR));
  return {};
}

class PosixHeldFolder final : public HeldFolder {
 public:
  explicit PosixHeldFolder(UniqueFd fd) : fd_(std::move(fd)) {}

  Result<FileIdentity> identity() override {
    struct stat st{};
    if (::fstat(fd_.get(), &st) != 0) return std::unexpected(last_os_error());
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
  }
  Result<FolderSecurity> security() override { return posix::folder_security_of(fd_.get()); }

 private:
  UniqueFd fd_;
};

// One path component: no separator, not "." or "..", not empty, no NUL.
bool single_component(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

Result<void> refuse_component(const std::string& name) {
  if (single_component(name)) return {};
  return std::unexpected(os_error_from_code(EINVAL));
}

int openat_retrying(int dir, const std::string& name, int flags) {
  for (;;) {
    int fd = ::openat(dir, name.c_str(), flags);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

class PosixDirectory final : public Directory {
 public:
  explicit PosixDirectory(UniqueFd fd) : fd_(std::move(fd)) {}

  Result<std::unique_ptr<Directory>> open_directory(const std::string& name) override {
    if (auto ok = refuse_component(name); !ok) return std::unexpected(ok.error());
    UniqueFd fd(openat_retrying(fd_.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error());
    return std::make_unique<PosixDirectory>(std::move(fd));
  }

  Result<FileInfo> info(const std::string& name) override {
    if (auto ok = refuse_component(name); !ok) return std::unexpected(ok.error());
    struct stat st{};
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_os_error());
    return FileInfo{.directory = S_ISDIR(st.st_mode), .reparse_point = S_ISLNK(st.st_mode)};
  }

  Result<ExclusiveOpen> probe_exclusive(const std::string& name) override {
    if (auto ok = refuse_component(name); !ok) return std::unexpected(ok.error());
    // O_NONBLOCK: a FIFO planted there must not make the open wait for a writer.
    UniqueFd fd(openat_retrying(fd_.get(), name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error());
    return ExclusiveOpen::opened;
  }

  Result<std::unique_ptr<ReadableFile>> open_read(const std::string& name, Share) override {
    if (auto ok = refuse_component(name); !ok) return std::unexpected(ok.error());
    UniqueFd fd(openat_retrying(fd_.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error());
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error());
    if (!S_ISREG(st.st_mode)) return std::unexpected(os_error_from_code(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    return std::make_unique<PosixReadable>(std::move(fd));
  }

  Result<void> remove_file(const std::string& name) override {
    auto entry = info(name);
    if (!entry) return std::unexpected(entry.error());
    if (entry->reparse_point) return std::unexpected(os_error_from_code(ELOOP));
    if (entry->directory) return std::unexpected(os_error_from_code(EISDIR));
    // unlinkat never follows a link: at worst it removes a link someone put there meanwhile.
    if (::unlinkat(fd_.get(), name.c_str(), 0) != 0) return std::unexpected(last_os_error());
    return {};
  }

 private:
  UniqueFd fd_;
};

class PosixFiles final : public Files {
 public:
  PathSyntax path_syntax() const override { return PathSyntax::posix; }

  Result<std::unique_ptr<ReadableFile>> open_read_local(const std::string& path, Share) override {
    // O_NONBLOCK: a FIFO at the path must not make the open wait for a writer (it has no effect
    // on a regular file's reads); O_NOCTTY: a terminal never becomes ours.
    UniqueFd fd(open_retrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error());
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error());
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_local_disk_file());
    return std::make_unique<PosixReadable>(std::move(fd));
  }

  Result<std::unique_ptr<HeldFolder>> hold_folder(const std::string& path) override {
    UniqueFd fd(open_retrying(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error());
    return std::make_unique<PosixHeldFolder>(std::move(fd));
  }

  Result<std::unique_ptr<ReadableFile>> open_read(const std::string& path, Share) override {
    UniqueFd fd(open_retrying(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error());
    if (auto file = refuse_folder(fd.get()); !file) return std::unexpected(file.error());
    return std::make_unique<PosixReadable>(std::move(fd));
  }

  Result<std::unique_ptr<ReadableFile>> open_read_no_follow(const std::string& path, Share) override {
    UniqueFd fd(open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error());
    if (auto file = refuse_folder(fd.get()); !file) return std::unexpected(file.error());
    return std::make_unique<PosixReadable>(std::move(fd));
  }

  Result<ExclusiveOpen> probe_exclusive(const std::string& path) override {
    // O_NONBLOCK: a FIFO planted at the path must not make the open wait for a writer.
    UniqueFd fd(open_retrying(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error());
    return ExclusiveOpen::opened;
  }

  Result<std::unique_ptr<AppendableFile>> open_append(const std::string& path, Share) override {
    // O_NOFOLLOW: a symbolic link at the file itself fails with ELOOP instead of being followed.
    UniqueFd fd(open_retrying(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return std::unexpected(last_os_error());
    return std::make_unique<PosixAppendable>(std::move(fd));
  }

  Result<FileInfo> info(const std::string& path) override {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(last_os_error());
    return FileInfo{.directory = S_ISDIR(st.st_mode), .reparse_point = S_ISLNK(st.st_mode)};
  }

  Result<void> rename_replace(const std::string& from, const std::string& to) override {
    if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_os_error());
    return {};
  }

  Result<void> remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return std::unexpected(last_os_error());
    return {};
  }

  Result<void> create_directories(const std::string& path) override {
    std::string full = path;
    while (full.size() > 1 && full.back() == '/') full.pop_back();
    // Walk from the first component down, creating what is missing; an existing directory is
    // fine, anything else in the way is the failure.
    for (std::size_t i = 1; i <= full.size(); ++i) {
      if (i < full.size() && full[i] != '/') continue;
      std::string prefix = full.substr(0, i);
      if (::mkdir(prefix.c_str(), 0755) == 0) continue;
      int err = errno;
      if (err == EEXIST) {
        struct stat st{};
        if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      }
      return std::unexpected(os_error_from_code(static_cast<std::uint32_t>(err)));
    }
    return {};
  }

  Result<std::unique_ptr<Directory>> open_directory(const std::string& path) override {
    UniqueFd fd(open_retrying(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error());
    return std::make_unique<PosixDirectory>(std::move(fd));
  }
};

}  // namespace

Files& system_files() {
  // Never destroyed: detached threads (stderr mirrors, abandoned hashes) may still use it while
  // the process runs its static destructors.
  static auto* const files = new PosixFiles;
  return *files;
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace velaxis::os
