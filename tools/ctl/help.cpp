/*
 * Holds the tool's help texts as constants and hands out views of them, either the general text or
 * the one that belongs to a command's name. Nothing is built or changed at run time: the views
 * point into string literals, so callers may keep them for as long as the program runs. The lookup
 * also serves main.cpp as the test of whether a command exists, so the table decides what the tool
 * accepts as well as what it explains.
 */
#include "help.h"

#include <array>
#include <utility>

namespace velaxis::ctl {

namespace {

// Printed byte for byte by main.cpp, which adds no line end, so the last line must bring its own.
// The exit codes are typed by hand and nothing ties them to ExitCode when compiling: a code added
// there, as kForeignFolder is 9 here, has to be added to this list too. The options follow the
// parsing in run: --json is picked out wherever it stands, while --name is read only before the
// command and after it would go to the command as an argument.
constexpr std::string_view kTool =
    "usage: velaxis-ctl [--json] [--name SERVICE] COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  status      what the SCM and the service say: state, pid, exit codes, digest, boot epoch\n"
    "  logs        the service's recent log lines; --follow tails helper.log\n"
    "  pipe-probe  run the service's named-pipe self-test\n"
    "  install     register the service (automatic start, restarts after failures)\n"
    "  uninstall   stop the service and remove its registration\n"
    "  start       start the service and wait until it runs\n"
    "  stop        stop the service and wait until it has stopped\n"
    "  restart     stop, then start\n"
    "  core        the running cores of this build; core stop PID ends an orphan\n"
    "  help        this text, or with a command's name that command's\n"
    "\n"
    "Options:\n"
    "  --json          one JSON object on standard output instead of sentences (anywhere)\n"
    "  --name SERVICE  the service's name (VelaxisHelperService), for a second registration\n"
    "  --version       the tool's version\n"
    "  COMMAND --help  the command's own help (also -h and /?)\n"
    "\n"
    "Exit codes:\n"
    "  0  done\n"
    "  1  the SCM or the service refused, or a wait ran out (the message says which)\n"
    "  2  the command line is wrong\n"
    "  3  the service is not installed\n"
    "  4  the service is stopped\n"
    "  5  port 47991 is held by another program (the message names its pid and executable)\n"
    "  6  the service runs but does not answer on 127.0.0.1:47991\n"
    "  7  the service does not offer the route (an older build)\n"
    "  8  access denied: run the command from an elevated prompt\n"
    "  9  install: the data folder's place holds a junction, a link or a file\n";

// Each entry pairs the exact name typed on the command line with its text. A new command needs an
// entry here besides its own code, because run refuses a name that command_help does not find,
// with kUsage, before run_command is reached. The size is written out: an entry beyond it does not
// compile, while a size larger than the list would leave entries with an empty name and an empty
// text, which an empty command name would then match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kCommands = {{
    {"status",
     "usage: velaxis-ctl [--json] status\n"
     "Shows the service's state as the SCM sees it (state, pid, Win32 and service-specific exit\n"
     "codes) and, when it runs, what it answers on /ping: the expected core digest, the boot epoch\n"
     "and the owner protocol version. The core slot is not shown: no route of the service reports\n"
     "it. Exit code 0 when the service runs and answers; 3, 4, 5 or 6 otherwise.\n"},
    {"logs",
     "usage: velaxis-ctl [--json] logs [-n N] [--follow] [--dir FOLDER]\n"
     "Without --follow: the service's recent log lines (GET /logs; the last N with -n). When the\n"
     "service is stopped, the last N lines (100) of helper.log instead, read from FOLDER.\n"
     "With --follow: the last N lines of helper.log (none without -n), then what is appended from\n"
     "now on, across its rotations to helper.log.1 and helper.log.2, until interrupted; with\n"
     "--json one object {\"line\": ...} per line. FOLDER is the service's log folder (default:\n"
     "%ProgramData%\\Velaxis).\n"},
    {"pipe-probe",
     "usage: velaxis-ctl [--json] pipe-probe\n"
     "Asks the service to run its named-pipe self-test (GET /pipe-probe) and shows which layer\n"
     "worked. Exit code 0 when the probe succeeded, 1 when it failed, 7 when the service has no\n"
     "such route.\n"},
    {"install",
     "usage: velaxis-ctl install EXE [--data-dir FOLDER --data-acl SDDL]\n"
     "Registers EXE as the service: its own process, automatic start, LocalSystem, a description,\n"
     "restarts 5 s, 10 s and 60 s after failures (also when it stops with an error), counted anew\n"
     "after a day. With --data-dir and --data-acl, also creates FOLDER and FOLDER\\sessions, or\n"
     "takes them over when they exist: SDDL's owner and access list on FOLDER, its owner and only\n"
     "the inherited entries on sessions. A junction, link or file at either place is refused\n"
     "(exit code 9) and left as it is. Does not start the service. On a registered service it\n"
     "updates the registration in place (binary path, display name, description) and keeps the\n"
     "start type, delayed start, account and failure actions an administrator may have changed.\n"
     "Registers the service's event source in the Application log too (its messages are in EXE).\n"},
    {"uninstall",
     "usage: velaxis-ctl uninstall\n"
     "Stops the service if it runs, then removes its registration and its event source. Logs\n"
     "stay.\n"},
    {"start",
     "usage: velaxis-ctl start\n"
     "Starts the service and waits up to 30 s until it runs; a running service is a success, said\n"
     "so. Exit code 1 when it stopped during\n"
     "its start (for example because port 47991 is taken; status says why).\n"},
    {"stop",
     "usage: velaxis-ctl stop\n"
     "Stops the service and waits up to 60 s until it has stopped. A running core is left running.\n"},
    {"restart",
     "usage: velaxis-ctl restart\n"
     "Stops the service (if it runs), then starts it and waits until it runs.\n"},
    {"core",
     "usage: velaxis-ctl [--json] core [--orphans]\n"
     "       velaxis-ctl [--json] core stop PID|--orphans\n"
     "Lists the running processes whose executable, the very file they run, has this build's core\n"
     "digest: pid, start time, and whether the service's current run holds it (it started it) or it\n"
     "is an orphan, left running by an earlier run (the service leaves its core running when it\n"
     "stops). --orphans lists only those. core stop PID ends an orphan core, for administrators\n"
     "only (exit code 8 otherwise); it refuses, with a sentence and exit code 1, a process that is\n"
     "not a core of this build, one it cannot prove to be one, and the core the service's current\n"
     "run holds. core stop --orphans ends every orphan core.\n"},
    {"help",
     "usage: velaxis-ctl help [COMMAND]\n"},
}};

}  // namespace

std::string_view tool_help() { return kTool; }

// Names are compared whole and by case, so "core" is found while "Core" and "cor" are not. For
// "velaxis-ctl core stop --help" run looks up "core" alone, sees --help among the arguments and
// prints that entry, so subcommands share their command's text.
std::optional<std::string_view> command_help(std::string_view command) {
  for (const auto& [name, text] : kCommands) {
    if (name == command) return text;
  }
  // Absent rather than an empty text, so that the caller can tell an unknown name apart and turn
  // it into a usage error.
  return std::nullopt;
}

}  // namespace velaxis::ctl
