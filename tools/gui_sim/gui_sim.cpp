// velaxis-gui-sim: a stand-in for one GUI instance, for people and tests, built on the GUI kit
// as a GUI would be. It runs as its own process, so the pid and creation time it presents are
// real; it learns the boot epoch from /ping, sends owner-start and owner-stop, prints each answer
// on one line, can hold its user's app_alive.lock and write proxy_owner.json, and stays alive or
// exits on command. The command language is in commands.h; commands come from the arguments, one
// per argument, then (after "wait") from standard input. Every command but "wait" and "exit"
// prints exactly one line, so that a driver can read one answer per command.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "guikit/velaxis_gui.hpp"
#include "os/environment.h"

namespace {

using namespace velaxis;
using namespace velaxis::gui_sim;

std::optional<std::uint64_t> number(const std::string& word) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (word.empty() || ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::optional<gui::Core> core_arg(const std::vector<std::string>& words, std::size_t from) {
  if (words.size() < from + 3) return std::nullopt;
  return gui::Core{static_cast<std::uint32_t>(number(words[from]).value_or(0)), number(words[from + 1]).value_or(0),
                   words[from + 2]};
}

class Simulator {
 public:
  Simulator() : identity_client_("identity") {
    pid_ = identity_client_.ok() ? identity_client_.pid() : 0;
    start_time_ = identity_client_.ok() ? identity_client_.start_time() : 0;
  }

  // Runs one command; false when the process should end (exit_code_ says how).
  bool run(const std::string& line) {
    const auto words = split_words(line);
    if (words.empty()) return true;
    const auto& verb = words[0];
    if (verb == "identity") {
      std::printf("pid %u startTime %llu\n", pid_, static_cast<unsigned long long>(start_time_));
    } else if (verb == "ping") {
      std::uint64_t epoch = 0;
      if (identity_client_.ping(&epoch) == VX_GUI_OK) {
        epoch_ = epoch;
        std::printf("epoch %llu\n", static_cast<unsigned long long>(epoch_));
      } else {
        std::printf("error ping: %s\n", identity_client_.error().c_str());
      }
    } else if (verb == "epoch" && words.size() >= 2) {
      epoch_ = number(words[1]).value_or(0);
      std::puts("ok");
    } else if (verb == "as" && words.size() >= 3) {
      pid_ = static_cast<std::uint32_t>(number(words[1]).value_or(0));
      start_time_ = number(words[2]).value_or(0);
      std::puts("ok");
    } else if (verb == "owner-start" && words.size() >= 5) {
      auto& client = session(words[1], words[2]);
      gui::Answer answer;
      // The stale core is the command's: nothing kept from an earlier answer is named.
      client.set_core(std::nullopt);
      print(client.owner_start(words[3], words[4], answer, core_arg(words, 5)), answer, client);
    } else if (verb == "owner-stop" && words.size() >= 3) {
      auto& client = session(words[1], words[2]);
      client.set_core(core_arg(words, 3));
      gui::Answer answer;
      print(client.owner_stop(answer), answer, client);
    } else if (verb == "hold-lock" && words.size() >= 2) {
      std::puts(hold_lock(words[1]) ? "ok" : "error hold-lock");
    } else if (verb == "release-lock") {
      if (files_) files_->release_lock();
      std::puts("ok");
    } else if (verb == "write-marker" && words.size() >= 3) {
      std::puts(write_marker(words[1], static_cast<std::uint16_t>(number(words[2]).value_or(0)),
                             words.size() >= 4 ? words[3] : "127.0.0.1")
                    ? "ok"
                    : "error write-marker");
    } else if (verb == "delete-marker") {
      std::puts(files_ && files_->delete_marker() == VX_GUI_OK ? "ok" : "error delete-marker");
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
  // One kit client per session id, as one GUI process with several sessions would hold; each
  // request presents what the commands set.
  gui::Client& session(const std::string& generation, const std::string& id) {
    auto& slot = clients_[id];
    if (!slot) slot = std::make_unique<gui::Client>(id);
    vx_gui_client_set_identity(slot->get(), pid_, start_time_);
    vx_gui_client_set_epoch(slot->get(), epoch_);
    vx_gui_client_set_generation(slot->get(), number(generation).value_or(0));
    return *slot;
  }

  static void print(vx_gui_result result, const gui::Answer& answer, const gui::Client& client) {
    if (!answer) {
      std::printf("error request: %s\n", client.error().c_str());
    } else if (answer.http_status() != 200) {
      std::printf("http %u %s\n", answer.http_status(), answer.body().c_str());
    } else {
      (void)result;
      std::puts(answer.body().c_str());
    }
  }

  // The folder the service reads: a test gives it through ProgramData (under Wine the service's
  // differs from an ordinary process's); a GUI leaves it to the kit.
  gui::Files& files(const std::string& sid) {
    if (!files_) {
      const auto program_data = os::environment_variable("ProgramData");
      files_ = std::make_unique<gui::Files>(program_data.value_or(""), sid);
    }
    return *files_;
  }

  bool hold_lock(const std::string& sid) {
    auto& f = files(sid);
    if (!f.ok()) return false;
    const auto held = f.acquire_lock();
    if (held != VX_GUI_OK) std::fprintf(stderr, "hold-lock: %s\n", f.error().c_str());
    return held == VX_GUI_OK;
  }

  bool write_marker(const std::string& proxy_server, std::uint16_t port, const std::string& host) {
    auto& f = files({});
    if (!f.ok()) return false;
    const auto written = f.write_marker(proxy_server, host, port);
    if (written != VX_GUI_OK) std::fprintf(stderr, "write-marker: %s\n", f.error().c_str());
    return written == VX_GUI_OK;
  }

  gui::Client identity_client_;
  std::uint32_t pid_ = 0;
  std::uint64_t start_time_ = 0;
  std::uint64_t epoch_ = 0;
  std::map<std::string, std::unique_ptr<gui::Client>> clients_;
  std::unique_ptr<gui::Files> files_;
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
