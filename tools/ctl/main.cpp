// velaxis-ctl: the operator tool of the helper service. `velaxis-ctl help` lists the commands and
// the exit codes; help.cpp holds the texts.

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "help.h"
#include "os/utf8.h"
#include "scm.h"

namespace {

using namespace velaxis::ctl;

// One line of usage and where the rest is: the whole help would bury the sentence.
int usage_error(const std::string& sentence) {
  std::fprintf(stderr,
               "velaxis-ctl: %s\nusage: velaxis-ctl [--json] [--name SERVICE] COMMAND [ARGUMENTS]; "
               "velaxis-ctl help lists the commands\n",
               sentence.c_str());
  return kUsage;
}

bool is_help(const std::string& arg) { return arg == "--help" || arg == "-h" || arg == "/?"; }

int print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kDone;
}

int run(std::vector<std::string> args) {
  Invocation in;
  in.service_name = std::string(velaxis::scm_client::kDefaultServiceName);
  // --json may stand anywhere; options before the command are the tool's own.
  std::vector<std::string> rest;
  for (auto& a : args) {
    if (a == "--json") {
      in.json = true;
    } else {
      rest.push_back(std::move(a));
    }
  }
  std::size_t i = 0;
  for (; i < rest.size() && (rest[i].starts_with("-") || rest[i] == "/?"); ++i) {
    if (rest[i] == "--name" && i + 1 < rest.size()) {
      in.service_name = rest[++i];
    } else if (is_help(rest[i])) {
      return print(tool_help());
    } else if (rest[i] == "--version") {
      return print("velaxis-ctl " VELAXIS_VERSION_TEXT "\n");
    } else {
      return usage_error("unknown option " + rest[i]);
    }
  }
  if (i == rest.size()) return usage_error("no command given");
  in.command = rest[i++];
  in.args.assign(rest.begin() + static_cast<std::ptrdiff_t>(i), rest.end());
  if (in.command == "help") {
    if (in.args.empty()) return print(tool_help());
    auto text = command_help(in.args[0]);
    if (!text) return usage_error("there is no command " + in.args[0]);
    return print(*text);
  }
  auto help = command_help(in.command);
  if (!help) return usage_error("there is no command " + in.command);
  for (const auto& a : in.args) {
    if (is_help(a)) return print(*help);
  }
  return run_command(in);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    auto arg = velaxis::os::wide_to_utf8(argv[i]);
    if (!arg) return usage_error("argument " + std::to_string(i) + " is not valid Unicode");
    args.push_back(std::move(*arg));
  }
  return run(std::move(args));
}
