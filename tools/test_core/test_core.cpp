/*
 * Runs a list of commands taken from the single argument, or from a script file when that argument
 * starts with '@'. The whole list is parsed before the first command acts, so a parse error leaves
 * only its message behind. Commands then run in order, and one that reports a failure ends the run
 * with kFailureExit, leaving the later ones undone. The port of the latest listen is kept for a
 * port_file that follows it.
 */
#include "test_core.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>

#include "commands.h"
#include "platform.h"

namespace velaxis::test_core {
namespace {

// Going through char8_t makes the path read the bytes as UTF-8; a plain char string would be read
// in the native narrow encoding.
std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

void complain(const std::string& message) { platform::write_stderr("velaxis-test-core: " + message + "\n"); }

std::optional<std::string> read_file(std::string_view path) {
  std::ifstream in(utf8_path(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// Written beside the target and renamed over it, so that a reader polling for the file never
// sees half of it.
bool write_file_whole(std::string_view path, const std::string& content) {
  const auto target = utf8_path(path);
  auto temporary = target;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    // Closed before the check, so that an error in the final flush counts too and the file is no
    // longer open when it is renamed.
    out.close();
    if (!out) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  // Second try for a refused rename: with the target gone, a reader may briefly find no file, but
  // still not half of one. The last rename overwrites error, so it alone decides the result.
  if (error) {
    std::filesystem::remove(target, error);
    std::filesystem::rename(temporary, target, error);
  }
  return !error;
}

}  // namespace

int run(const std::vector<std::string>& argv) {
  if (argv.size() != 2) {
    // argv[0] is not counted; the empty case is split off because size() - 1 would wrap around.
    complain("expected exactly one argument, got " + std::to_string(argv.empty() ? 0 : argv.size() - 1));
    return kUsageExit;
  }
  const std::string& argument = argv[1];

  std::expected<std::vector<Command>, std::string> commands;
  if (argument.starts_with('@')) {
    auto script = read_file(std::string_view(argument).substr(1));
    if (!script) {
      complain("cannot read the script file \"" + argument.substr(1) + "\"");
      return kUsageExit;
    }
    commands = parse_commands(*script, true, platform::kMaxExitCode);
  } else {
    commands = parse_commands(argument, false, platform::kMaxExitCode);
  }
  if (!commands) {
    complain(commands.error());
    return kUsageExit;
  }

  std::optional<std::uint16_t> listening_port;
  for (const Command& command : *commands) {
    switch (command.op) {
      case Op::stderr_line:
        platform::write_stderr(command.text + "\n");
        break;
      case Op::stderr_raw:
        platform::write_stderr(command.text);
        break;
      case Op::close_stderr:
        platform::close_stderr();
        break;
      case Op::listen: {
        auto port = platform::listen_loopback(static_cast<std::uint16_t>(command.number));
        if (!port) {
          complain("listen:" + std::to_string(command.number) + " failed: " + port.error());
          return kFailureExit;
        }
        listening_port = *port;
        break;
      }
      case Op::port_file:
        if (!listening_port) {
          complain("port-file before any listen");
          return kFailureExit;
        }
        if (!write_file_whole(command.text, std::to_string(*listening_port) + "\n")) {
          complain("cannot write \"" + command.text + "\"");
          return kFailureExit;
        }
        break;
      case Op::argv_file: {
        // argv has exactly two entries by now, so this gives the process id, then argv[0], then
        // the argument, each followed by a newline.
        std::string content = std::to_string(platform::process_id()) + "\n";
        for (const std::string& entry : argv) content += escape_line(entry) + "\n";
        if (!write_file_whole(command.text, content)) {
          complain("cannot write \"" + command.text + "\"");
          return kFailureExit;
        }
        break;
      }
      case Op::sleep_ms:
        std::this_thread::sleep_for(std::chrono::milliseconds(command.number));
        break;
      case Op::linger_child:
        if (auto started = platform::start_lingering_child(command.number); !started) {
          complain("linger-child:" + std::to_string(command.number) + " failed: " + started.error());
          return kFailureExit;
        }
        break;
      case Op::run:
        // Control does not leave this loop, so no break is needed before the next case.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      case Op::exit:
        platform::exit_process(command.number);
    }
  }
  return 0;
}

}  // namespace velaxis::test_core
