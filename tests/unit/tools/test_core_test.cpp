// velaxis-test-core is the peer every launcher and end-to-end test relies on: if it wrote other
// bytes than asked, those tests would chase faults in the service that are not there.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/file_contents.h"
#include "support/scratch_dir.h"
#include "test_core_path.h"

extern char** environ;

namespace {

struct Outcome {
  int exit_code = -1;
  std::string stderr_bytes;
};

class Child {
 public:
  // Starts the test core with `args` after argv[0]; its standard error goes to a pipe.
  explicit Child(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read_end_ = fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::string program(velaxis::test::kTestCorePath);
    std::vector<char*> argv{program.data()};
    std::vector<std::string> copies(args);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (read_end_ >= 0) ::close(read_end_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Reads standard error to its end, then reaps the child.
  Outcome finish() {
    Outcome outcome;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(read_end_, buffer, sizeof buffer);
      if (n > 0) {
        outcome.stderr_bytes.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    pid_ = -1;
    return outcome;
  }

 private:
  pid_t pid_ = -1;
  int read_end_ = -1;
};

Outcome run_core(const std::vector<std::string>& args) {
  Child child(args);
  EXPECT_GT(child.pid(), 0);
  return child.finish();
}

// Polls for a file the child writes whole (it renames it into place); bounded so that a broken
// child fails the test instead of hanging it.
std::optional<std::string> wait_for_file(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(path)) return velaxis::test::read_file_bytes(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

struct Case {
  const char* argument;
  std::string stderr_bytes;
  int exit_code;
};

TEST(TestCore, WritesExactlyTheBytesAskedForAndExitsWithTheCode) {
  const Case cases[] = {
      {"stderr:hello world", "hello world\n", 0},
      {"", "", 0},
      {"stderr:a%3Bb;;stderr:c", "a;b\nc\n", 0},
      {"stderr-raw:one%0D%0Atwo%0D%0Athree", "one\r\ntwo\r\nthree", 0},  // CR LF, no final LF
      {"stderr:lone%0Dcr", "lone\rcr\n", 0},
      {"stderr-raw:%FF%C3%28%0A;exit:3", std::string("\xFF\xC3\x28\n"), 3},  // not UTF-8
      {"stderr:before;exit:255;stderr:after", "before\n", 255},
      {"close-stderr;stderr:gone;exit:9", "", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const Outcome outcome = run_core({c.argument});
    EXPECT_EQ(outcome.stderr_bytes, c.stderr_bytes);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
  }
}

TEST(TestCore, RefusesBadArgumentsBeforeRunningAnyCommand) {
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"stderr:a", "stderr:b"},
      {"stderr:ran;bogus"},
      {"stderr:ran;stderr:%4"},
      {"stderr:ran;exit:256"},
      {"stderr:ran;exit"},
      {"stderr:ran;run:1"},
      {"stderr:ran;argv-file:"},
      {"@/nonexistent/script"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args.empty() ? "(no argument)" : args.front());
    const Outcome outcome = run_core(args);
    EXPECT_EQ(outcome.exit_code, 64);
    EXPECT_TRUE(outcome.stderr_bytes.starts_with("velaxis-test-core: ")) << outcome.stderr_bytes;
    EXPECT_EQ(outcome.stderr_bytes.find("ran"), std::string::npos) << outcome.stderr_bytes;
  }
}

TEST(TestCore, ArgvFileHoldsPidAndEveryArgumentEscaped) {
  velaxis::test::ScratchDir dir;
  const std::string path = dir.path("argv");
  // Blanks, a tab, a percent sign and a line break in the one argument; its own value names the file.
  const std::string argument = "argv-file:" + path + ";stderr:x y%09z %25 %0A";
  Child child({argument});
  const pid_t pid = child.pid();
  const Outcome outcome = child.finish();
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.stderr_bytes, "x y\tz % \n\n");
  EXPECT_EQ(velaxis::test::read_file_bytes(path), std::to_string(pid) + "\n" + std::string(velaxis::test::kTestCorePath) + "\n" +
                                "argv-file:" + path + ";stderr:x y%2509z %2525 %250A\n");
}

TEST(TestCore, ScriptFileRunsOneCommandPerLine) {
  velaxis::test::ScratchDir dir;
  const std::string script = dir.path("script");
  std::ofstream(script, std::ios::binary) << "# comment\r\nstderr:semi;colon\r\n\nstderr-raw:tail\nexit:7\n";
  const Outcome outcome = run_core({"@" + script});
  EXPECT_EQ(outcome.stderr_bytes, "semi;colon\ntail");
  EXPECT_EQ(outcome.exit_code, 7);
}

TEST(TestCore, ListensOnLoopbackUntilKilled) {
  velaxis::test::ScratchDir dir;
  const std::string port_file = dir.path("port");
  Child child({"listen:0;port-file:" + port_file + ";stderr:listening;run"});
  const auto port_text = wait_for_file(port_file);
  ASSERT_TRUE(port_text.has_value());
  const int port = std::stoi(*port_text);
  ASSERT_GT(port, 0);

  // Several connections in turn: the accept loop keeps going after the first.
  for (int i = 0; i < 3; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    char byte;
    EXPECT_EQ(::read(fd, &byte, 1), 0);  // accepted, then closed by the core
    ::close(fd);
  }
  ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
  const Outcome outcome = child.finish();
  EXPECT_EQ(outcome.stderr_bytes, "listening\n");
}

}  // namespace
