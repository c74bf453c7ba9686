// Taking over the product's folder: a junction, link or file at the folder's place, or at
// "sessions", is refused before anything is set on it; a plain folder, new or someone else's, is
// taken. Wine makes no reparse points, so they are planted here.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "data_folder.h"
#include "fakes/system_error.h"

namespace {

using velaxis::ctl::DataFolderProblem;
using velaxis::ctl::FolderOpener;
using velaxis::ctl::HeldFolder;
using velaxis::ctl::NewFolder;
using velaxis::ctl::prepare_data_folder;
using velaxis::os::FileInfo;
using velaxis::os::join_path;
using velaxis::os::OsError;
using velaxis::os::Result;
using Kind = DataFolderProblem::Kind;

// Paths and what is at them; every open and every securing call, in order.
class FakeOpener final : public FolderOpener {
 public:
  // Notes the call before anything can fail, so a refused open still shows in the order of calls.
  Result<std::unique_ptr<HeldFolder>> open_or_create(const std::string& path, NewFolder made_as) override {
    calls.push_back((made_as == NewFolder::product ? "open product " : "open inheriting ") + path);
    if (auto f = open_failures.find(path); f != open_failures.end()) return std::unexpected(f->second);
    // Makes a plain folder only where nothing is listed; an entry planted by a test stays as it
    // is, as an existing junction or file would.
    entries.try_emplace(path, FileInfo{.directory = true, .reparse_point = false});
    return std::make_unique<Held>(*this, path);
  }

  // Tests plant junctions, links and files here before the call.
  std::map<std::string, FileInfo> entries;
  // Failures go by path, with opening and taking apart, so a test can let a folder open and then
  // fail to be taken.
  std::map<std::string, OsError> open_failures;
  std::map<std::string, OsError> take_failures;
  std::vector<std::string> calls;

 private:
  // Refers back to the opener for its entries and its log, so the opener must outlive each folder
  // it hands out.
  class Held final : public HeldFolder {
   public:
    Held(FakeOpener& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
    // The path is sure to be there, because open_or_create listed it before making this object.
    Result<FileInfo> info() override { return fs_.entries.at(path_); }
    Result<void> take_as_product_folder() override { return take("product"); }
    Result<void> take_as_inheriting_folder() override { return take("inheriting"); }

   private:
    Result<void> take(const std::string& how) {
      // The first word tells which of the two ways of taking was asked for; like an open, it is
      // noted even when it then fails.
      fs_.calls.push_back(how + " " + path_);
      if (auto f = fs_.take_failures.find(path_); f != fs_.take_failures.end()) return std::unexpected(f->second);
      return {};
    }
    FakeOpener& fs_;
    std::string path_;
  };
};

const std::string kDir = "ProgramData/Velaxis";
// Built from kDir, which must stay above it: constants in one file are initialised in the order
// they are written.
const std::string kSessions = join_path(kDir, "sessions");

TEST(DataFolder, APlainFolderNewOrExistingIsTakenThenItsSessions) {
  FakeOpener fs;
  fs.entries[kDir] = FileInfo{.directory = true, .reparse_point = false};  // made by someone else first
  ASSERT_TRUE(prepare_data_folder(fs, kDir).has_value());
  // The outer folder is taken before sessions is opened inside it. Only the outer one was planted,
  // so the fake creates sessions and this one run covers both an existing and a new folder.
  EXPECT_EQ(fs.calls, (std::vector<std::string>{"open product " + kDir, "product " + kDir, "open inheriting " + kSessions,
                                                "inheriting " + kSessions}));
}

TEST(DataFolder, AJunctionLinkOrFileIsRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    std::string planted_at;
    FileInfo planted;
    Kind expected;
    std::vector<std::string> calls;
  };
  const FileInfo junction{.directory = true, .reparse_point = true};
  // Neither a directory nor a plain file: the reparse_point expected for it means that the link is
  // reported ahead of the missing directory.
  const FileInfo file_link{.directory = false, .reparse_point = true};
  const FileInfo file{.directory = false, .reparse_point = false};
  // An open with no taking after it is the proof that nothing was set on the planted entry.
  const std::vector<std::string> top_only{"open product " + kDir};
  // With the trouble at sessions, the outer folder has rightly been taken already, and the calls
  // end with the open that revealed the entry.
  const std::vector<std::string> top_then_sessions{"open product " + kDir, "product " + kDir, "open inheriting " + kSessions};
  const Case cases[] = {
      {"a junction at the folder", kDir, junction, Kind::reparse_point, top_only},
      {"a file symlink at the folder", kDir, file_link, Kind::reparse_point, top_only},
      {"a file at the folder", kDir, file, Kind::not_directory, top_only},
      {"a junction at sessions", kSessions, junction, Kind::reparse_point, top_then_sessions},
      {"a file at sessions", kSessions, file, Kind::not_directory, top_then_sessions},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeOpener fs;
    fs.entries[c.planted_at] = c.planted;
    auto r = prepare_data_folder(fs, kDir);
    // Has to be an ASSERT, since reading error() from a result that holds a value is undefined.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.expected);
    EXPECT_EQ(r.error().path, c.planted_at);
    // Nothing was set on what was planted: a junction's target never gets the product's list.
    EXPECT_EQ(fs.calls, c.calls);
  }
}

TEST(DataFolder, FailuresNameTheFolderAndStopThere) {
  const OsError denied = velaxis::fakes::windows_error(5);
  struct Case {
    const char* what;
    // Chooses the map of failures: true makes the open fail, false the taking.
    bool at_open;
    std::string at;
    std::vector<std::string> calls;
  };
  // A failed taking still appears in the calls, as the fake notes it first. In the first two cases
  // sessions is never opened, because work inside a folder that was not taken must not start.
  const Case cases[] = {
      {"the folder does not open", true, kDir, {"open product " + kDir}},
      {"the folder cannot be taken", false, kDir, {"open product " + kDir, "product " + kDir}},
      {"sessions does not open", true, kSessions, {"open product " + kDir, "product " + kDir, "open inheriting " + kSessions}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeOpener fs;
    (c.at_open ? fs.open_failures : fs.take_failures)[c.at] = denied;
    auto r = prepare_data_folder(fs, kDir);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, Kind::failed);
    EXPECT_EQ(r.error().path, c.at);
    // The system's error must arrive unchanged, as the sentence checked below ends with its
    // message.
    EXPECT_EQ(r.error().error, denied);
    EXPECT_EQ(fs.calls, c.calls);
    EXPECT_EQ(velaxis::ctl::describe(r.error()), "the folder " + c.at + " could not be prepared: " + denied.message);
  }
}

}  // namespace
