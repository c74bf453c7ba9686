#pragma once

// The command language of velaxis-test-core, the stand-in for the proxy core in tests and demos.
//
// The program takes exactly one argument (any other count: a message on stderr, exit 64):
//   "@PATH"          read the commands from the file PATH, one command per line (LF or CR LF);
//                    blank lines and lines starting with '#' are skipped; ';' is an ordinary character
//   anything else    the commands themselves, separated by ';' (an empty argument: no commands)
//
// Every value is percent-decoded (%XX, two hex digits, any byte), so CR, LF, ';', '%' and bytes
// that are not UTF-8 can be written. Commands run in order; all are checked before the first runs.
//   stderr:TEXT       write TEXT and one LF to standard error
//   stderr-raw:TEXT   write TEXT to standard error as it is, no line end added
//   close-stderr      close standard error (later stderr writes are dropped)
//   listen:PORT       listen on 127.0.0.1:PORT (0: a port the system picks) and accept connections
//                     in the background, closing each at once
//   port-file:PATH    write the port of the latest listen, in decimal and one LF, to PATH
//   argv-file:PATH    write the process id, then every argv entry (argv[0] first), one per line and
//                     UTF-8, to PATH; in an entry '%', CR and LF are written as %25, %0D and %0A
//   sleep-ms:N        sleep N milliseconds
//   linger-child:N    start a copy of this program that inherits standard error (and no other
//                     handle), sleeps N milliseconds and exits; this one goes on at once. A core
//                     whose child holds its stderr after it has gone
//   run               stay alive until killed
//   exit:CODE         exit with CODE (0-255; on Windows any 32-bit unsigned value)
// Without exit or run the program exits 0 after the last command. Files are written to PATH.tmp
// and renamed, so a reader that sees PATH sees it whole. Exit codes of its own: 64 for a wrong
// argument count or a bad command, 71 when a command fails (a file cannot be written, a port
// cannot be bound).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velaxis::test_core {

enum class Op { stderr_line, stderr_raw, close_stderr, listen, port_file, argv_file, sleep_ms, linger_child, run, exit };

struct Command {
  Op op;
  std::string text;          // decoded TEXT or PATH
  std::uint64_t number = 0;  // PORT, N or CODE
};

inline constexpr int kUsageExit = 64;
inline constexpr int kFailureExit = 71;

// Decodes %XX escapes; a '%' not followed by two hex digits is an error.
std::expected<std::string, std::string> percent_decode(std::string_view text);

// Parses one command; `max_exit_code` is the platform's largest exit code.
std::expected<Command, std::string> parse_command(std::string_view text, std::uint64_t max_exit_code);

// Parses the inline form (';'-separated) or, with `lines` set, the text of a script file.
std::expected<std::vector<Command>, std::string> parse_commands(std::string_view text, bool lines,
                                                                std::uint64_t max_exit_code);

// The argv-file form of one argument: '%', CR and LF escaped so that each entry stays one line.
std::string escape_line(std::string_view text);

}  // namespace velaxis::test_core
