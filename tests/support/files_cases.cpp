// The cases every file layer must pass alike: the fake that the unit tests stand on and the
// platform's adapter on real files. The fake follows Windows where the platforms differ (share
// modes), so a case that POSIX cannot show is skipped there with the reason. Codes and texts are
// compared whole: the texts reach helper.log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <vector>

#include "os/error.h"
#include "os/files.h"
#include "support/expected_error.h"
#include "support/files_world.h"

namespace velaxis::test {
namespace {

using os::Share;
constexpr Share kAll = Share::read | Share::write | Share::del;

using Code = SystemCode;
constexpr Code kFileNotFound{2, ENOENT};
constexpr Code kPathNotFound{3, ENOENT};
constexpr Code kIsAFolder{5, EISDIR};  // ERROR_ACCESS_DENIED
constexpr Code kNotAFolder{267, ENOTDIR};
constexpr Code kAlreadyExists{183, EEXIST};
constexpr Code kInvalidName{123, EINVAL};
constexpr Code kReparsePoint{4395, ELOOP};
constexpr Code kSharingViolation{32};  // natively only the fake's: POSIX has none
constexpr Code kAccessDenied{5, EACCES};

template <class T>
std::optional<os::OsError> failure(const os::Result<T>& result) {
  return failure_of(result);
}

std::string read_all(os::ReadableFile& file) {
  std::string out;
  std::byte buf[64];
  for (;;) {
    auto n = file.read(buf);
    if (!n || *n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
}

std::string read_at(FilesWorld& w, std::string_view name) {
  auto file = w.files().open_read(w.path(name), kAll);
  return file ? read_all(**file) : "<" + file.error().message + ">";
}

void append(os::AppendableFile& file, std::string_view text) {
  ASSERT_EQ(file.write(std::as_bytes(std::span(text.data(), text.size()))).value(), text.size());
}

class FilesConformance : public ::testing::TestWithParam<FilesWorldMaker> {
 protected:
  std::unique_ptr<FilesWorld> fresh() const { return GetParam().make(); }
  void expect_failure(const std::optional<os::OsError>& got, Code want) const {
    expect_system_error(got, want, GetParam().fake);
  }
};

using Attempt = std::function<std::optional<os::OsError>(FilesWorld&)>;

struct Refusal {
  const char* what;
  Attempt attempt;
  Code code;
};

TEST_P(FilesConformance, WhatIsMissingOrOfTheWrongKindIsRefusedWithTheSystemsCode) {
  const Refusal cases[] = {
      {"read a missing file", [](FilesWorld& w) { return failure(w.files().open_read(w.path("none"), kAll)); },
       kFileNotFound},
      {"read in a missing folder",
       [](FilesWorld& w) { return failure(w.files().open_read(w.path("no/none"), kAll)); }, kPathNotFound},
      {"read without following, missing",
       [](FilesWorld& w) { return failure(w.files().open_read_no_follow(w.path("none"), kAll)); }, kFileNotFound},
      {"attributes of a missing file", [](FilesWorld& w) { return failure(w.files().info(w.path("none"))); },
       kFileNotFound},
      {"attributes in a missing folder", [](FilesWorld& w) { return failure(w.files().info(w.path("no/none"))); },
       kPathNotFound},
      {"remove a missing file", [](FilesWorld& w) { return failure(w.files().remove(w.path("none"))); },
       kFileNotFound},
      {"rename a missing file",
       [](FilesWorld& w) { return failure(w.files().rename_replace(w.path("none"), w.path("moved"))); },
       kFileNotFound},
      {"append in a missing folder",
       [](FilesWorld& w) { return failure(w.files().open_append(w.path("no/helper.log"), kAll)); }, kPathNotFound},
      {"probe a missing file", [](FilesWorld& w) { return failure(w.files().probe_exclusive(w.path("none"))); },
       kFileNotFound},
      {"open a missing folder", [](FilesWorld& w) { return failure(w.files().open_directory(w.path("none"))); },
       kFileNotFound},
      {"hold a missing folder", [](FilesWorld& w) { return failure(w.files().hold_folder(w.path("none"))); },
       kFileNotFound},

      {"read a folder", [](FilesWorld& w) { return failure(w.files().open_read(w.path("folder"), kAll)); },
       kIsAFolder},
      {"append to a folder", [](FilesWorld& w) { return failure(w.files().open_append(w.path("folder"), kAll)); },
       kIsAFolder},
      {"probe a folder", [](FilesWorld& w) { return failure(w.files().probe_exclusive(w.path("folder"))); },
       kIsAFolder},
      {"remove a folder as a file", [](FilesWorld& w) { return failure(w.files().remove(w.path("folder"))); },
       kIsAFolder},
      {"rename a file over a folder",
       [](FilesWorld& w) { return failure(w.files().rename_replace(w.path("file"), w.path("folder"))); }, kIsAFolder},
      {"make a folder where a file is",
       [](FilesWorld& w) { return failure(w.files().create_directories(w.path("file"))); }, kAlreadyExists},
      {"open a file as a folder", [](FilesWorld& w) { return failure(w.files().open_directory(w.path("file"))); },
       kNotAFolder},
      {"hold a file as a folder", [](FilesWorld& w) { return failure(w.files().hold_folder(w.path("file"))); },
       kNotAFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = fresh();
    w->put("file", "x");
    w->put_folder("folder");
    expect_failure(c.attempt(*w), c.code);
    EXPECT_EQ(read_at(*w, "file"), "x") << "a refusal leaves the file as it was";
  }
}

// Opens relative to a folder take one name, never a path that climbs out of it.
TEST_P(FilesConformance, AFolderOpensItsOwnEntriesOneNameAtATime) {
  auto w = fresh();
  w->put("sub/lock", "gui");
  w->put_folder("sub/inner");
  auto root = w->files().open_directory(w->path(""));
  ASSERT_TRUE(root) << root.error().message;
  auto sub = (*root)->open_directory("sub");
  ASSERT_TRUE(sub) << sub.error().message;
  auto& d = **sub;

  EXPECT_EQ(d.info("lock").value().directory, false);
  EXPECT_EQ(d.info("inner").value().directory, true);
  EXPECT_EQ(d.probe_exclusive("lock").value(), os::ExclusiveOpen::opened);
  auto lock = d.open_read("lock", kAll);
  ASSERT_TRUE(lock) << lock.error().message;
  EXPECT_EQ(read_all(**lock), "gui");
  lock->reset();

  const struct {
    const char* what;
    std::function<std::optional<os::OsError>(os::Directory&)> attempt;
    Code code;
  } refused[] = {
      {"attributes of a missing entry", [](os::Directory& d) { return failure(d.info("none")); }, kFileNotFound},
      {"probe a missing entry", [](os::Directory& d) { return failure(d.probe_exclusive("none")); }, kFileNotFound},
      {"read a missing entry", [](os::Directory& d) { return failure(d.open_read("none", kAll)); }, kFileNotFound},
      {"remove a missing entry", [](os::Directory& d) { return failure(d.remove_file("none")); }, kFileNotFound},
      {"read a folder", [](os::Directory& d) { return failure(d.open_read("inner", kAll)); }, kIsAFolder},
      {"remove a folder", [](os::Directory& d) { return failure(d.remove_file("inner")); }, kIsAFolder},
      {"open a file as a folder", [](os::Directory& d) { return failure(d.open_directory("lock")); }, kNotAFolder},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    expect_failure(c.attempt(d), c.code);
  }

  std::vector<std::string> not_one_name = {"", ".", "..", "inner/x", "../sub"};
#ifdef _WIN32
  not_one_name.push_back("inner\\x");  // natively a backslash is part of a name
#endif
  for (const auto& name : not_one_name) {
    SCOPED_TRACE("name \"" + name + "\"");
    expect_failure(failure(d.info(name)), kInvalidName);
    expect_failure(failure(d.open_read(name, kAll)), kInvalidName);
    expect_failure(failure(d.open_directory(name)), kInvalidName);
    expect_failure(failure(d.remove_file(name)), kInvalidName);
  }

  ASSERT_TRUE(d.remove_file("lock"));
  expect_failure(failure(w->files().info(w->path("sub/lock"))), kFileNotFound);
}

// Who holds the file, with what sharing, and what another open may then do. The Windows rule:
// an open needs its access allowed by every handle's share mode, and must share what they do.
enum class Holder { another_program, port_read, port_append };
enum class Attempted { read_sharing_read, read_sharing_all, append, remove, remove_in_folder, rename_away, rename_over, probe, probe_in_folder };
struct Outcome {
  std::optional<Code> refused;  // empty: allowed
  bool held_elsewhere = false;  // for probes
};
constexpr Outcome kAllowed{};
constexpr Outcome kSharing{kSharingViolation};
constexpr Outcome kHeld{std::nullopt, true};

std::optional<os::OsError> attempt(FilesWorld& w, Attempted what, bool& held_elsewhere) {
  auto& f = w.files();
  const auto probed = [&](os::Result<os::ExclusiveOpen> r) -> std::optional<os::OsError> {
    if (!r) return r.error();
    held_elsewhere = *r == os::ExclusiveOpen::held_elsewhere;
    return std::nullopt;
  };
  switch (what) {
    case Attempted::read_sharing_read: return failure(f.open_read(w.path("held"), Share::read));
    case Attempted::read_sharing_all: return failure(f.open_read(w.path("held"), kAll));
    case Attempted::append: return failure(f.open_append(w.path("held"), kAll));
    case Attempted::remove: return failure(f.remove(w.path("held")));
    case Attempted::remove_in_folder: return failure(f.open_directory(w.path("")).value()->remove_file("held"));
    case Attempted::rename_away: return failure(f.rename_replace(w.path("held"), w.path("moved")));
    case Attempted::rename_over: return failure(f.rename_replace(w.path("other"), w.path("held")));
    case Attempted::probe: return probed(f.probe_exclusive(w.path("held")));
    case Attempted::probe_in_folder: return probed(f.open_directory(w.path("")).value()->probe_exclusive("held"));
  }
  return std::nullopt;
}

TEST_P(FilesConformance, ShareModesDecideWhatOtherOpensMayDo) {
  if (const auto why = fresh()->why_no_sharing(); !why.empty()) GTEST_SKIP() << why;
  using enum Attempted;
  const struct {
    Holder holder;
    Share share;
    Attempted attempted;
    Outcome outcome;
  } cases[] = {
      // The GUI's lock: held sharing nothing.
      {Holder::another_program, Share::none, read_sharing_all, kSharing},
      {Holder::another_program, Share::none, append, kSharing},
      {Holder::another_program, Share::none, remove, kSharing},
      {Holder::another_program, Share::none, remove_in_folder, kSharing},
      {Holder::another_program, Share::none, rename_away, kSharing},
      // Replacing a target that is held is refused as access denied, not as a sharing violation.
      {Holder::another_program, Share::none, rename_over, {kAccessDenied}},
      {Holder::another_program, Share::none, probe, kHeld},
      {Holder::another_program, Share::none, probe_in_folder, kHeld},
      // A reader that shares reading only keeps writers, renames and deletes out.
      {Holder::another_program, Share::read, read_sharing_read, kAllowed},
      {Holder::another_program, Share::read, append, kSharing},
      {Holder::another_program, Share::read, remove, kSharing},
      {Holder::another_program, Share::read, rename_over, {kAccessDenied}},
      // Without delete sharing: opens pass, the name cannot move.
      {Holder::another_program, Share::read | Share::write, append, kAllowed},
      {Holder::another_program, Share::read | Share::write, remove, kSharing},
      {Holder::another_program, Share::read | Share::write, rename_away, kSharing},
      {Holder::another_program, Share::read | Share::write, rename_over, {kAccessDenied}},
      {Holder::another_program, Share::read | Share::write, probe, kHeld},
      // Sharing everything stops nothing but an open that shares nothing itself.
      {Holder::another_program, kAll, append, kAllowed},
      {Holder::another_program, kAll, rename_away, kAllowed},
      {Holder::another_program, kAll, remove, kAllowed},
      {Holder::another_program, kAll, probe, kHeld},
      // The held executable: the port's own read sharing reading only.
      {Holder::port_read, Share::read, read_sharing_read, kAllowed},
      {Holder::port_read, Share::read, read_sharing_all, kAllowed},
      {Holder::port_read, Share::read, append, kSharing},
      {Holder::port_read, Share::read, remove, kSharing},
      {Holder::port_read, Share::read, rename_away, kSharing},
      {Holder::port_read, Share::read, rename_over, {kAccessDenied}},
      {Holder::port_read, Share::read, probe, kHeld},
      // helper.log: appended with full sharing, it may be rotated away; without delete sharing not.
      {Holder::port_append, kAll, rename_away, kAllowed},
      {Holder::port_append, kAll, read_sharing_read, kSharing},
      {Holder::port_append, kAll, read_sharing_all, kAllowed},
      {Holder::port_append, Share::read | Share::write, rename_away, kSharing},
      {Holder::port_append, Share::read | Share::write, remove, kSharing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("holder " + std::to_string(static_cast<int>(c.holder)) + " sharing " +
                 std::to_string(static_cast<int>(c.share)) + ", attempt " +
                 std::to_string(static_cast<int>(c.attempted)));
    auto w = fresh();
    w->put("held", "held");
    w->put("other", "other");
    std::shared_ptr<void> held;
    std::unique_ptr<os::ReadableFile> reading;
    std::unique_ptr<os::AppendableFile> appending;
    switch (c.holder) {
      case Holder::another_program: held = w->hold("held", c.share); break;
      case Holder::port_read: reading = w->files().open_read(w->path("held"), c.share).value(); break;
      case Holder::port_append: appending = w->files().open_append(w->path("held"), c.share).value(); break;
    }
    bool held_elsewhere = false;
    const auto got = attempt(*w, c.attempted, held_elsewhere);
    if (c.outcome.refused) {
      expect_failure(got, *c.outcome.refused);
    } else {
      EXPECT_FALSE(got) << got->message;
      EXPECT_EQ(held_elsewhere, c.outcome.held_elsewhere);
    }
  }
}

// Handles follow the file, not its name: what the log's rotation and the held executable rely on.
TEST_P(FilesConformance, AnOpenHandleStaysWithItsFileThroughRenameAndRemove) {
  auto w = fresh();
  auto& f = w->files();
  w->put("helper.log.1", "old\n");
  auto log = f.open_append(w->path("helper.log"), kAll).value();
  append(*log, "one\n");
  ASSERT_TRUE(f.rename_replace(w->path("helper.log"), w->path("helper.log.1")));
  append(*log, "two\n");
  EXPECT_EQ(log->size().value(), 8u);
  expect_failure(failure(f.info(w->path("helper.log"))), kFileNotFound);
  EXPECT_EQ(read_at(*w, "helper.log.1"), "one\ntwo\n");

  // Two appenders both write at the end, whoever wrote last.
  auto other = f.open_append(w->path("helper.log.1"), kAll).value();
  append(*other, "three\n");
  append(*log, "four\n");
  EXPECT_EQ(read_at(*w, "helper.log.1"), "one\ntwo\nthree\nfour\n");

  w->put("removed", "kept for the reader");
  auto reader = f.open_read(w->path("removed"), kAll).value();
  ASSERT_TRUE(f.remove(w->path("removed")));
  EXPECT_EQ(read_all(*reader), "kept for the reader");
  reader.reset();
  expect_failure(failure(f.info(w->path("removed"))), kFileNotFound);
}

TEST_P(FilesConformance, IdentityNamesTheFileWhateverNameLedToIt) {
  auto w = fresh();
  auto& f = w->files();
  w->put("core.exe", "abc");
  w->put("copy.exe", "abc");
  w->hard_link("core.exe", "link.exe");
  const auto identity = [&](std::string_view name) {
    auto file = f.open_read(w->path(name), kAll);
    EXPECT_TRUE(file) << name;
    return file ? (*file)->identity().value_or(os::FileIdentity{}) : os::FileIdentity{};
  };
  const auto core = identity("core.exe");
  EXPECT_EQ(identity("core.exe"), core);
  EXPECT_EQ(identity("link.exe"), core) << "a second name of the same file";
  EXPECT_NE(identity("copy.exe"), core) << "another file with the same bytes";

  auto before = f.open_read(w->path("copy.exe"), kAll).value();
  ASSERT_TRUE(f.rename_replace(w->path("copy.exe"), w->path("renamed.exe")));
  const auto kept = before->identity().value(), renamed = identity("renamed.exe");
  if (!GetParam().fake && running_under_wine()) {
    // Wine answers volume serial 0 through a handle whose file was renamed after the open (it
    // looks the volume up by the old name); Windows reports the volume the file is on.
    EXPECT_EQ(std::pair(kept.id_high, kept.id_low), std::pair(renamed.id_high, renamed.id_low));
  } else {
    EXPECT_EQ(kept, renamed);
  }

  // The held executable opens its final path again and finds the file it holds.
  auto held = f.open_read_local(w->path("core.exe"), Share::read).value();
  const auto final_path = held->final_path();
  ASSERT_TRUE(final_path) << final_path.error().message;
  auto again = f.open_read_local(*final_path, Share::read);
  ASSERT_TRUE(again) << *final_path << ": " << again.error().message;
  EXPECT_EQ((*again)->identity().value(), core) << *final_path;
  if (f.path_syntax() == os::PathSyntax::windows) {
    // Windows gives the final path of a file on a local drive as "\\?\X:\...": what the service
    // starts and reports as a core's canonical path.
    const std::string given = w->path("core.exe");
    ASSERT_TRUE(final_path->starts_with(R"(\\?\)")) << *final_path;
    EXPECT_TRUE(std::ranges::equal(final_path->substr(4), given, [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    })) << *final_path << " for " << given;
  }

  // Folders keep theirs too, whatever is made beside them meanwhile.
  w->put_folder("b");
  const auto folder = [&](std::string_view name) {
    auto held = f.hold_folder(w->path(name));
    EXPECT_TRUE(held) << name;
    return held ? (*held)->identity().value_or(os::FileIdentity{}) : os::FileIdentity{};
  };
  const auto b = folder("b");
  w->put_folder("a");
  EXPECT_EQ(folder("b"), b);
  EXPECT_NE(folder("a"), b);
}

// A link planted in a folder that users can write never redirects a write, a no-follow read, a
// probe or a removal; an ordinary read goes through it.
TEST_P(FilesConformance, ALinkIsRefusedWhereThePortNeverFollowsOne) {
  auto w = fresh();
  w->put("target", "target");
  w->put_folder("folder");
  if (const auto why = w->symbolic_link("target", "link"); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(w->symbolic_link("folder", "folder-link"), "");
  auto& f = w->files();

  const auto info = f.info(w->path("link"));
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_TRUE(info->reparse_point);
  EXPECT_EQ(read_at(*w, "link"), "target");

  expect_failure(failure(f.open_append(w->path("link"), kAll)), kReparsePoint);
  expect_failure(failure(f.open_read_no_follow(w->path("link"), kAll)), kReparsePoint);
  expect_failure(failure(f.probe_exclusive(w->path("link"))), kReparsePoint);
  auto root = f.open_directory(w->path("")).value();
  EXPECT_TRUE(root->info("link").value().reparse_point);
  expect_failure(failure(root->open_read("link", kAll)), kReparsePoint);
  expect_failure(failure(root->remove_file("link")), kReparsePoint);
  // O_DIRECTORY | O_NOFOLLOW natively reports a link as no directory.
  expect_failure(failure(root->open_directory("folder-link")), Code{kReparsePoint.windows, ENOTDIR});
  EXPECT_TRUE(f.info(w->path("link"))) << "a refused removal leaves the link";
  EXPECT_EQ(read_at(*w, "target"), "target") << "nothing was written through the link";

  // Removing by path takes the link away, never its target.
  ASSERT_TRUE(f.remove(w->path("link")));
  expect_failure(failure(f.info(w->path("link"))), kFileNotFound);
  EXPECT_EQ(read_at(*w, "target"), "target");
}

INSTANTIATE_TEST_SUITE_P(Files, FilesConformance, ::testing::Values(fake_files_world(), system_files_world()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velaxis::test
