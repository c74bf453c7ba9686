// velaxis-gui-sim: a stand-in for one GUI instance, for people and tests. It runs as its own
// process, so the pid and creation time it presents are real; it learns the boot epoch from
// /ping, sends owner-start and owner-stop, prints each answer on one line, can hold its user's
// app_alive.lock and write proxy_owner.json, and stays alive or exits on command. The command
// language is in commands.h; commands come from the arguments, one per argument, then (after
// "wait") from standard input. Every command but "wait" and "exit" prints exactly one line, so
// that a driver can read one answer per command.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "commands.h"
#include "log/timestamp.h"
#include "os/clock.h"
#include "os/environment.h"
#include "os/files.h"
#include "os/current_process.h"
#include "os/processes.h"

namespace {

using namespace velaxis;
using namespace velaxis::gui_sim;

constexpr std::uint16_t kHelperPort = 47991;

struct Answer {
  unsigned status = 0;
  std::string epoch_header;
  std::string body;
};

// One request on its own connection, as a GUI makes it: no Origin, no Referer.
std::optional<Answer> request(boost::beast::http::verb verb, const std::string& target, const std::string& body) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), kHelperPort}, ec);
  if (ec) return std::nullopt;
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::connection, "close");
  if (verb == http::verb::post) {
    req.set(http::field::content_type, "application/json");
    req.body() = body;
  }
  req.prepare_payload();
  http::write(socket, req, ec);
  if (ec) return std::nullopt;
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res, ec);
  if (ec) return std::nullopt;
  return Answer{res.result_int(), std::string(res["x-quillon-helper-boot-epoch"]), res.body()};
}

std::optional<std::uint64_t> number(const std::string& word) {
  if (word.empty()) return std::nullopt;
  char* end = nullptr;
  const auto value = std::strtoull(word.c_str(), &end, 10);
  if (*end != '\0') return std::nullopt;
  return value;
}

std::optional<CoreArg> core_arg(const std::vector<std::string>& words, std::size_t from) {
  if (words.size() < from + 3) return std::nullopt;
  return CoreArg{static_cast<std::uint32_t>(number(words[from]).value_or(0)), number(words[from + 1]).value_or(0),
                 words[from + 2]};
}

class Simulator {
 public:
  Simulator() {
    who_.pid = os::current_process_id();
    auto self = os::system_processes().open(who_.pid, os::ProcessAccess::query_limited);
    if (self) who_.start_time = os::system_processes().creation_time(*self).value_or(0);
  }

  // Runs one command; false when the process should end (exit_code_ says how).
  bool run(const std::string& line) {
    const auto words = split_words(line);
    if (words.empty()) return true;
    const auto& verb = words[0];
    if (verb == "identity") {
      std::printf("pid %u startTime %llu\n", who_.pid, static_cast<unsigned long long>(who_.start_time));
    } else if (verb == "ping") {
      auto answer = request(boost::beast::http::verb::get, "/ping", {});
      if (answer) who_.epoch = number(answer->epoch_header).value_or(0);
      std::printf(answer ? "epoch %llu\n" : "error ping\n", static_cast<unsigned long long>(who_.epoch));
    } else if (verb == "epoch" && words.size() >= 2) {
      who_.epoch = number(words[1]).value_or(0);
      std::puts("ok");
    } else if (verb == "as" && words.size() >= 3) {
      who_.pid = static_cast<std::uint32_t>(number(words[1]).value_or(0));
      who_.start_time = number(words[2]).value_or(0);
      std::puts("ok");
    } else if (verb == "owner-start" && words.size() >= 5) {
      print(request(boost::beast::http::verb::post, "/owner-start",
                    owner_start_body(who_, number(words[1]).value_or(0), words[2], words[3], words[4],
                                     core_arg(words, 5))));
    } else if (verb == "owner-stop" && words.size() >= 3) {
      print(request(boost::beast::http::verb::post, "/owner-stop",
                    owner_stop_body(who_, number(words[1]).value_or(0), words[2], core_arg(words, 3))));
    } else if (verb == "hold-lock" && words.size() >= 2) {
      std::puts(hold_lock(words[1]) ? "ok" : "error hold-lock");
    } else if (verb == "release-lock") {
      lock_.reset();
      std::puts("ok");
    } else if (verb == "write-marker" && words.size() >= 3) {
      std::puts(write_marker(words[1], static_cast<std::uint32_t>(number(words[2]).value_or(0)),
                             words.size() >= 4 ? words[3] : "127.0.0.1")
                    ? "ok"
                    : "error write-marker");
    } else if (verb == "wait") {
      for (std::string next; std::getline(std::cin, next);) {
        if (!run(next)) return false;
      }
    } else if (verb == "exit") {
      exit_code_ = words.size() >= 2 ? static_cast<int>(number(words[1]).value_or(0)) : 0;
      return false;
    } else {
      std::printf("error unknown command: %s\n", line.c_str());
    }
    std::fflush(stdout);
    return true;
  }

  int exit_code() const { return exit_code_; }

 private:
  static void print(const std::optional<Answer>& answer) {
    if (!answer) {
      std::puts("error request");
    } else if (answer->status != 200) {
      std::printf("http %u %s\n", answer->status, answer->body.c_str());
    } else {
      std::puts(answer->body.c_str());
    }
  }

  static std::optional<std::string> velaxis_folder() {
    const auto program_data = os::environment_variable("ProgramData");
    if (!program_data) return std::nullopt;
    return os::join_path(*program_data, "Velaxis");
  }

  // The lock a running GUI holds open without sharing: the service's only sign that it lives.
  bool hold_lock(const std::string& sid) {
    const auto folder = velaxis_folder();
    if (!folder) return false;
    const auto dir = os::join_path(os::join_path(*folder, "sessions"), sid);
    auto& files = os::system_files();
    if (!files.create_directories(dir)) return false;
    const auto path = os::join_path(dir, "app_alive.lock");
    if (!files.open_append(path, os::Share::read | os::Share::write | os::Share::del)) return false;
    auto held = files.open_read(path, os::Share::none);
    if (!held) return false;
    lock_ = std::move(*held);
    return true;
  }

  bool write_marker(const std::string& proxy_server, std::uint32_t port, const std::string& host) {
    const auto folder = velaxis_folder();
    if (!folder) return false;
    auto& files = os::system_files();
    if (!files.create_directories(*folder)) return false;
    auto stamp = log::format_timestamp(os::system_clock().filetime_now());
    if (!stamp) return false;
    // Whole seconds: the marker's set_at takes an optional fraction, the GUI writes none.
    const auto set_at = stamp->substr(0, 19) + "Z";
    const auto text = marker_body(set_at, who_.pid, host, proxy_server, port);
    const auto path = os::join_path(*folder, "proxy_owner.json");
    const auto temp = path + ".tmp";
    (void)files.remove(temp);
    auto out = files.open_append(temp, os::Share::read);
    if (!out) return false;
    std::span<const std::byte> rest(reinterpret_cast<const std::byte*>(text.data()), text.size());
    while (!rest.empty()) {
      auto written = (*out)->write(rest);
      if (!written || *written == 0) return false;
      rest = rest.subspan(*written);
    }
    out->reset();
    return static_cast<bool>(files.rename_replace(temp, path));
  }

  Requester who_;
  std::unique_ptr<os::ReadableFile> lock_;
  int exit_code_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Simulator simulator;
  for (int i = 1; i < argc; ++i) {
    if (!simulator.run(argv[i])) return simulator.exit_code();
  }
  return simulator.exit_code();
}
