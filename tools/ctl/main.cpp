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

int usage_error(const std::string& sentence) {
  std::fprintf(stderr, "velaxis-ctl: %s\n%.*s", sentence.c_str(), static_cast<int>(tool_help().size()),
               tool_help().data());
  return kUsage;
}

int print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kDone;
}

int run(std::vector<std::string> args) {
  Invocation in;
  in.service_name = std::string(velaxis::scm_client::kDefaultServiceName);
  std::size_t i = 0;
  for (; i < args.size() && args[i].starts_with("--"); ++i) {
    if (args[i] == "--json") {
      in.json = true;
    } else if (args[i] == "--name" && i + 1 < args.size()) {
      in.service_name = args[++i];
    } else if (args[i] == "--help") {
      return print(tool_help());
    } else {
      return usage_error("unknown option " + args[i]);
    }
  }
  if (i == args.size()) return usage_error("no command given");
  in.command = args[i++];
  in.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (in.command == "help") {
    if (in.args.empty()) return print(tool_help());
    auto text = command_help(in.args[0]);
    if (!text) return usage_error("there is no command " + in.args[0]);
    return print(*text);
  }
  auto help = command_help(in.command);
  if (!help) return usage_error("there is no command " + in.command);
  for (const auto& a : in.args) {
    if (a == "--help" || a == "-h") return print(*help);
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
