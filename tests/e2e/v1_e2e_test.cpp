// Version-1 /start and /stop against the real service under Wine's SCM, with the real test core
// as the core: verification, replacement, stop, the stderr mirror into /logs and helper.log, and
// a restart of the service while a core it started still runs.
//
// The owner guard needs an owner-start first; it is driven in-process through the slot's own
// interface by the unit tests. A spawn failure with a system code cannot be staged here: the
// file stays held from its hash to its start, so it cannot vanish in between.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "e2e/service_harness.h"
#include "launcher/core_verifier.h"
#include "os/files.h"
#include "support/scratch_dir.h"
#include "test_core_path.h"
#include "win32/os/folder_dacl.h"

namespace {

using namespace velaxis::e2e;
using velaxis::test::http_get;
using velaxis::test::kTestCorePath;

const auto* const kWinsock = ::testing::AddGlobalTestEnvironment(new WinsockEnvironment);

std::string start_body(std::string_view path, std::string_view arg_json) {
  return R"({"path":")" + json_text(path) + R"(","arg":")" + std::string(arg_json) + R"("})";
}

// What helper.log gained once it holds `text`: the log channel's worker writes in its own time.
std::string added_with(const LogTail& log, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::string added;
  while (std::chrono::steady_clock::now() < deadline) {
    added = log.added();
    if (added.find(text) != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  return added;
}

// A process the test watches by handle, so that a reused pid cannot fool it.
class Watched {
 public:
  explicit Watched(DWORD pid) : handle_(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid)) {}
  ~Watched() {
    if (handle_) ::CloseHandle(handle_);
  }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  bool valid() const { return handle_ != nullptr; }
  bool running() const { return ::WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT; }
  // The exit code once it ended within `bound`; absent while it runs.
  std::optional<DWORD> exit_code_within(std::chrono::milliseconds bound) const {
    if (::WaitForSingleObject(handle_, static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(handle_, &code);
    return code;
  }
  void kill() const { ::TerminateProcess(handle_, 9); }

 private:
  HANDLE handle_;
};

class V1E2E : public RunningServiceE2E {
 protected:
  std::string post(const std::string& target, const std::string& body = {}) {
    auto reply = velaxis::test::http_post(kPort, target, body);
    EXPECT_TRUE(reply);
    if (!reply) return "<no reply>";
    EXPECT_EQ(reply->status, 200u) << reply->body;
    EXPECT_EQ(reply->headers["content-type"], "text/plain; charset=utf-8");
    return reply->body;
  }

  std::string start(std::string_view path, std::string_view arg_json) { return post("/start", start_body(path, arg_json)); }

  // A core that writes its pid to `name` in the test's folder, runs `commands` and stays.
  std::string core_arg(const std::string& name, const std::string& commands = {}) {
    return json_text("argv-file:" + dir_.path(name) + ";" + commands + (commands.empty() ? "" : ";") + "run");
  }

  // The pid the core wrote (the file appears whole, by rename).
  DWORD core_pid(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(dir_.path(name));
      DWORD pid = 0;
      if (in >> pid) return pid;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the core never wrote " << name;
    return 0;
  }

  std::string logs() {
    auto reply = http_get(kPort, "/logs");
    return reply ? reply->body : std::string();
  }

  // /logs once it holds `text` (the mirror thread copies the core's lines in its own time).
  std::string logs_with(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string body;
    while (std::chrono::steady_clock::now() < deadline) {
      body = logs();
      if (body.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(20ms);
    }
    return body;
  }

  std::string refusal(std::string_view actual) const {
    return velaxis::launcher::digest_refusal_message(expected_digest_, actual);
  }

  velaxis::test::ScratchDir dir_;
};

TEST_F(V1E2E, StartVerifiesReplacesAndStopsTheCoreAndMirrorsItsStderr) {
  LogTail log;
  // The helper itself is no core: its digest is named in the refusal.
  const auto helper_digest = velaxis::launcher::sha256_file(velaxis::os::system_files(), helper_exe());
  ASSERT_TRUE(helper_digest);
  EXPECT_EQ(start(helper_exe(), "x"), refusal(*helper_digest));
  EXPECT_EQ(start(dir_.path("missing.exe"), "x"), refusal(""));

  ASSERT_EQ(start(kTestCorePath, core_arg("first.txt", "stderr:[ipc-out] v1-e2e tagged;stderr:v1-e2e untagged")), "");
  Watched first(core_pid("first.txt"));
  ASSERT_TRUE(first.valid());
  const std::string mirrored = logs_with("v1-e2e untagged\n");
  EXPECT_NE(mirrored.find("[ipc-out] v1-e2e tagged\n"), std::string::npos) << mirrored;
  EXPECT_NE(mirrored.find("v1-e2e untagged\n"), std::string::npos) << mirrored;

  // A second start ends the first core (exit code 1) before the second one runs.
  ASSERT_EQ(start(kTestCorePath, core_arg("second.txt")), "");
  EXPECT_EQ(first.exit_code_within(10s), 1u);
  Watched second(core_pid("second.txt"));
  ASSERT_TRUE(second.valid());
  EXPECT_TRUE(second.running());

  EXPECT_EQ(post("/stop"), "");
  EXPECT_EQ(second.exit_code_within(10s), 1u);

  // Only the tagged line reaches helper.log, timestamped; refusals, starts and stops log nothing.
  const std::string added = added_with(log, "[ipc-out] v1-e2e tagged\n");
  EXPECT_NE(added.find("Z\t[ipc-out] v1-e2e tagged\n"), std::string::npos) << added;
  EXPECT_EQ(added.find("untagged"), std::string::npos) << added;
  EXPECT_EQ(added.find("refused"), std::string::npos) << added;

  // A stop with nothing in the slot answers success and logs nothing.
  const std::string before = logs();
  EXPECT_EQ(post("/stop"), "");
  EXPECT_EQ(logs(), before);
}

TEST_F(V1E2E, AnArgumentWithANulIsASpawnFailureWithoutAnOsCode) {
  LogTail log;
  EXPECT_EQ(start(kTestCorePath, "a\\u0000b"), "nul byte found in provided data");
  const std::string recent = logs();
  const auto bare = recent.find("nul byte found in provided data\n");
  const auto tagged = recent.find("[ipc-out] [v1-start] spawn failed os_code=None elapsed_ms=");
  ASSERT_NE(bare, std::string::npos) << recent;
  ASSERT_NE(tagged, std::string::npos) << recent;
  EXPECT_LT(bare, tagged);
  const std::string added = added_with(log, "\t[ipc-out] [v1-start] spawn failed os_code=None elapsed_ms=");
  EXPECT_NE(added.find("\t[ipc-out] [v1-start] spawn failed os_code=None elapsed_ms="), std::string::npos) << added;
  EXPECT_EQ(added.find("\tnul byte"), std::string::npos) << added;
}

TEST_F(V1E2E, AFileSomeoneHoldsOpenForWritingIsRefusedAsUnreadable) {
  const std::string copy = dir_.path("core-copy.exe");
  ASSERT_TRUE(::CopyFileW(velaxis::os::utf8_to_wide(kTestCorePath).value().c_str(), dir_.wide("core-copy.exe").c_str(), FALSE));
  HANDLE writer = ::CreateFileW(dir_.wide("core-copy.exe").c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(start(copy, core_arg("never.txt")), refusal(""));
  ::CloseHandle(writer);

  // The same bytes, no longer held: they run.
  ASSERT_EQ(start(copy, core_arg("copy.txt")), "");
  Watched core(core_pid("copy.txt"));
  EXPECT_EQ(post("/stop"), "");
  EXPECT_EQ(core.exit_code_within(10s), 1u);
}

// The genuine core copied into a folder anyone may write would load their DLLs as LocalSystem:
// refused with the folder named, the core never runs. (Wine can make such a folder, mode o+w; a
// folder only Users may write, or one another account owns, it cannot: see launcher_folders_test.)
TEST_F(V1E2E, TheGenuineCoreInAFolderEveryoneMayWriteIsRefusedWithTheFolder) {
  ASSERT_TRUE(::CreateDirectoryW(dir_.wide("open").c_str(), nullptr));
  ASSERT_TRUE(::CopyFileW(velaxis::os::utf8_to_wide(kTestCorePath).value().c_str(), dir_.wide("open\\core.exe").c_str(),
                          FALSE));
  ASSERT_EQ(velaxis::test::set_folder_dacl(dir_.wide("open"), velaxis::test::kEveryoneMayWrite), 0u);
  const auto reply = start(dir_.path("open\\core.exe"), core_arg("never.txt"));
  EXPECT_TRUE(reply.starts_with("helper: refusing to run the core: the folder \"")) << reply;
  EXPECT_NE(reply.find("\\open\" may be changed by S-1-1-0;"), std::string::npos) << reply;
  EXPECT_NE(logs().find("[ipc-out] [v1-start] " + reply), std::string::npos);
  EXPECT_FALSE(std::ifstream(dir_.path("never.txt")).good()) << "the core ran";

  // The same bytes where only the service's account may change the folders run.
  ASSERT_EQ(start(kTestCorePath, core_arg("runs.txt")), "");
  Watched core(core_pid("runs.txt"));
  EXPECT_EQ(post("/stop"), "");
  EXPECT_EQ(core.exit_code_within(10s), 1u);
}

TEST_F(V1E2E, TheServiceRestartsAndServesWhileACoreItStartedStillRuns) {
  ASSERT_EQ(start(kTestCorePath, core_arg("lives-on.txt")), "");
  Watched core(core_pid("lives-on.txt"));
  ASSERT_TRUE(core.valid());

  // A stopping service leaves its core running.
  ASSERT_TRUE(scm::control(kService, SERVICE_CONTROL_STOP));
  auto stopped = scm::wait_until_settled(kService, 20s, kStopped);
  ASSERT_TRUE(stopped) << stopped.error().text();
  EXPECT_EQ(stopped->win32_exit_code, 0u);
  EXPECT_TRUE(core.running());

  // The core inherited no socket of the service, so the port is free for the next run.
  const scm::ServiceState again = start_and_settle();
  EXPECT_EQ(again.current_state, kRunning);
  EXPECT_EQ(again.win32_exit_code, 0u);
  auto ping = http_get(kPort, "/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200u);
  EXPECT_TRUE(core.running());
  core.kill();  // the new run's slot is empty: the old core is nobody's now
  EXPECT_TRUE(core.exit_code_within(10s));
}

}  // namespace
