#!/usr/bin/env bash
# The setup program under Wine, end to end: a silent install leaves the service running and
# answering /ping; the operator tool reports its state, its logs and its pipe probe, says in
# words when the service is stopped, absent, or when another process holds port 47991; a silent
# uninstall leaves no service and no program files, and the logs in place.
# An upgrade keeps the administrator's settings, a downgrade is refused, a failed silent install
# takes itself back, and a silent uninstall has finished when it returns.
# The cores a restart or an upgrade leaves running are listed, and ended on request.
#   installer_e2e_test.sh SETUP.EXE CTL.EXE SCM.EXE CORE.EXE  (WINEPREFIX set, its wineserver running;
#                          CTL.EXE the build's tool, to ask once the installed one is gone; SCM.EXE
#                          the build's velaxis-scm, to change the registration as an administrator
#                          would; CORE.EXE the test core, whose digest the demo service runs)
set -uo pipefail

setup=$1
ctl_build=$2
scm_build=$3
core_path="Z:${4//\//\\}"
: "${WINEPREFIX:?}"
export WINEDEBUG=-all
drive_c=$WINEPREFIX/drive_c
program_dir="$drive_c/Program Files/Velaxis Helper"
ctl_exe='C:\Program Files\Velaxis Helper\velaxis-ctl.exe'
failures=0
work=$(mktemp -d)
holder_pid=""
cleanup() {
  [[ -n $holder_pid ]] && kill "$holder_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# Wine searches the current folder first: run from one without programs in it.
cd "$work" || exit 1

check() {  # check WHAT COMMAND...: one expectation, reported either way
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

ctl_with() {  # ctl_with EXE ARGS...: runs the tool; its output in $out, its exit code in $rc
  wine "$@" >"$work/out" 2>&1
  rc=$?
  out=$(tr -d '\r' <"$work/out")
}
ctl() { ctl_with "$ctl_exe" "$@"; }
expect_ctl() {  # expect_ctl CODE TEXT ARGS...: exit code CODE and TEXT in the output
  local code=$1 text=$2
  shift 2
  ctl "$@"
  if [[ $rc == "$code" && $out == *"$text"* ]]; then
    echo "ok: velaxis-ctl $* -> $code, \"$text\""
  else
    echo "FAILED: velaxis-ctl $* -> $rc (wanted $code and \"$text\"):"
    echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}

wine "$setup" /S
setup_rc=$?
check "silent install exits 0 (got $setup_rc)" test "$setup_rc" = 0
check "program files are in place" test -f "$program_dir/velaxis-helper.exe" -a -f "$program_dir/velaxis-ctl.exe" -a -f "$program_dir/uninstall.exe"
check "the product folder and its sessions folder exist" test -d "$drive_c/ProgramData/Velaxis/sessions"
# The event source of the Application log names the service's executable, which holds the
# message table. (Wine keeps no event log, so the events themselves cannot be read back.)
event_source='HKLM\System\CurrentControlSet\Services\EventLog\Application\VelaxisHelperService'
check "the event source is registered with the service's executable" \
  grep -qi 'EventMessageFile.*velaxis-helper.exe' <<<"$(wine reg query "$event_source" /v EventMessageFile 2>/dev/null | tr -d '\r')"
# What ships is stripped; the symbols stay with the build, named in the shipped file's debug link.
shipped_sections=$(x86_64-w64-mingw32-objdump -h "$program_dir/velaxis-helper.exe")
check "the shipped service carries no debug sections" test -z "$(grep -F .debug_info <<<"$shipped_sections")"
check "and a debug link to its symbols" grep -qF .gnu_debuglink <<<"$shipped_sections"
check "its symbols stay beside the build's executables" \
  grep -qF .debug_info <<<"$(x86_64-w64-mingw32-objdump -h "$(dirname "$ctl_build")/symbols/velaxis-helper.exe.debug")"

expect_ctl 0 "running" status
ping=$(curl -s --max-time 5 http://127.0.0.1:47991/ping)
check "/ping answers a digest" test "${#ping}" = 64
expect_ctl 0 "$ping" --json status
check "--json status says running" grep -q '"state":"running"' <<<"$out"
for member in '"startType":"automatic"' '"account":"LocalSystem"' '"description":"Starts and stops the Velaxis proxy engine'; do
  check "registered with $member" grep -qF "$member" <<<"$out"
done
# Windows reports the restarts and keeps them for error stops too; Wine 8's SCM accepts the
# failure actions, keeps none of them and has no flag, so it reports neither (null).
check "restarts after 5, 10 and 60 s, or null where the SCM keeps none" \
  grep -qE '"restartDelaysMs":(\[5000,10000,60000\]|null)' <<<"$out"
check "failure actions on error stops: true, or null where the SCM lacks them" \
  grep -qE '"failureActionsOnErrorStop":(true|null)' <<<"$out"
expect_ctl 0 "" logs
# Conventions: start on a running service succeeds and says so; --json anywhere; help for every
# command in three spellings; a usage error is one line and a pointer to help.
expect_ctl 0 "was already running" start
expect_ctl 0 '"alreadyRunning":true' start --json
expect_ctl 0 '"state":"running"' status --json
for spelling in --help -h '/?'; do expect_ctl 0 "usage: velaxis-ctl [--json] pipe-probe" pipe-probe "$spelling"; done
expect_ctl 0 "velaxis-ctl 0." --version
version=${out#velaxis-ctl }
expect_ctl 0 "\"fileVersion\":\"$version.0\"" --json status
expect_ctl 2 "velaxis-ctl help lists the commands" frobnicate
check "a usage error is two lines, not the whole help (got $(wc -l <<<"$out"))" test "$(wc -l <<<"$out")" = 2
# The installed service is this build, which has the route: "route absent" (7) is a failure here.
expect_ctl 0 "the pipe probe succeeded" pipe-probe
# One shape for each member under --json: the probe's answer an object, lines an array.
expect_ctl 0 '"result":{"ok":true,"listener_ok":true,' --json pipe-probe
expect_ctl 0 '"lines":["' --json logs
# logs --follow sees the lines a restart writes to helper.log. Under Wine's SCM the service's
# ProgramData is C:\users\Public.
wine "$ctl_exe" logs --follow --dir 'C:\users\Public\Velaxis' >"$work/follow.out" 2>&1 &
follow_pid=$!
for _ in $(seq 300); do grep -q 'velaxis-ctl: following' "$work/follow.out" && break; sleep 0.1; done
expect_ctl 0 "is running" restart
for _ in $(seq 300); do grep -q 'startup-pipe-probe' "$work/follow.out" && break; sleep 0.1; done
check "logs --follow shows the restart's lines" grep -q 'startup-pipe-probe' "$work/follow.out"
# Each run says in helper.log where it starts (version, pid, boot epoch) and where it stops.
check "helper.log has the stop line of the run before the restart" grep -q '\[scm\] run stops: version .*, pid [0-9]*, boot epoch [0-9]*, without error' "$work/follow.out"
check "and the start line of the new run" grep -q "\[scm\] run starts: version $version, pid [0-9]*, boot epoch [0-9]*" "$work/follow.out"
kill "$follow_pid" 2>/dev/null
wait "$follow_pid" 2>/dev/null

expect_ctl 0 "is stopped" stop
expect_ctl 4 "the service is stopped" status
# logs with the service stopped: the end of helper.log, read from the file.
expect_ctl 0 "[startup-pipe-probe]" logs --dir 'C:\users\Public\Velaxis'
tail_lines=$(wine "$ctl_exe" logs -n 2 --dir 'C:\users\Public\Velaxis' 2>/dev/null | tr -d '\r' | wc -l)
check "logs -n 2 with the service stopped: two lines (got $tail_lines)" test "$tail_lines" = 2
expect_ctl 0 '"source":"file"' --json logs --dir 'C:\users\Public\Velaxis'
expect_ctl 0 '"lines":["' --json logs -n 2 --dir 'C:\users\Public\Velaxis'
# --follow -n N --json: the backlog first, one object per line.
wine "$ctl_exe" --json logs --follow -n 3 --dir 'C:\users\Public\Velaxis' >"$work/follow-json.out" 2>/dev/null &
follow_pid=$!
for _ in $(seq 300); do (($(wc -l <"$work/follow-json.out") >= 3)) && break; sleep 0.1; done
kill "$follow_pid" 2>/dev/null
wait "$follow_pid" 2>/dev/null
check "logs --follow -n 3 --json: three objects, one per line" \
  test "$(tr -d '\r' <"$work/follow-json.out" | grep -c '^{"exitCode":0,"problem":null,"line":".*"}$')" = 3

hold_port() {  # an HTTP server on 47991 that answers every GET with a probe-like success
  python3 -c '
import http.server, socketserver
class Foreign(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"{\"ok\":true,\"note\":\"I am not the Velaxis service\"}"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
socketserver.TCPServer.allow_reuse_address = True
server = socketserver.TCPServer(("127.0.0.1", 47991), Foreign)
print("listening", flush=True)
server.serve_forever()
' >"$work/holder.out" &
  holder_pid=$!
  for _ in $(seq 100); do grep -q listening "$work/holder.out" 2>/dev/null && break; sleep 0.1; done
}
release_port() {
  kill "$holder_pid"
  wait "$holder_pid" 2>/dev/null
  holder_pid=""
}

# Another program on the port, an HTTP server that answers every GET with a probe-like success:
# the service cannot start, and no command shows that server's answers or reports success. On
# Windows the sentence names the holder's pid and executable; Wine 8's connection table names no
# owner (pid 0 for every socket), so there it says the system does not name it.
hold_port
held="port 47991 is held by "
for command in status logs pipe-probe start; do
  expect_ctl 5 "$held" $command
  check "velaxis-ctl $command shows nothing the foreign server said" test -z "$(grep -F 'not the Velaxis' <<<"$out")"
  check "velaxis-ctl $command does not report success" test -z "$(grep -E 'succeeded|is running' <<<"$out")"
done
expect_ctl 5 '"exitCode":5' --json status
release_port
expect_ctl 0 "is running" start

# The core: held while the run that started it lasts, an orphan once the service restarted (a
# stopping service leaves its core running), and ended on request then, but not before. Wine
# runs every program elevated, so the refusal to a user without administrator rights is not shown.
# The prefix is shared with the other tests, whose services leave their cores running when they
# stop: every check is about the core this test started, never about how many run.
start_core() {  # a test core that runs until ended, started through version-1 /start
  local body="{\"path\":\"${core_path//\\/\\\\}\",\"arg\":\"run\"}"
  started=$(curl -s --max-time 10 -H 'Content-Type: application/json' --data "$body" http://127.0.0.1:47991/start)
  check "/start runs the test core (answer: \"$started\")" test -z "$started"
}
held_core_pid() {  # the pid of the core the service's current run holds, from `core --json`
  python3 -c 'import json, sys
cores = json.loads(sys.stdin.read())["cores"]
print(" ".join(str(c["pid"]) for c in cores if c["heldByService"]))' <<<"$out"
}
core_listed() {  # core_listed PID TEXT: the listing in $out has PID's line, and TEXT in it
  grep -F "pid $1, started " <<<"$out" | grep -qF "$2"
}
core_unlisted() { ! grep -qF "pid $1, started " <<<"$out"; }
start_core
expect_ctl 0 '"heldByService":true' --json core
core=$(held_core_pid)
check "core --json names one held core (got \"$core\")" test -n "$core" -a "${core// /}" = "$core"
ctl core
check "core shows core $core as the current run's" core_listed "$core" "held by the service's current run"
ctl core --orphans
check "core --orphans leaves out the held core $core" core_unlisted "$core"
expect_ctl 1 "is the core the service's current run holds" core stop "$core"
ctl --json status
service_pid=$(sed -n 's/.*"pid":\([0-9]*\).*/\1/p' <<<"$out")
expect_ctl 1 "which is not a core of this build; it is left alone" core stop "$service_pid"
expect_ctl 1 "no process 4000000 runs" core stop 4000000
expect_ctl 2 "core stop takes a process id" core stop someone
expect_ctl 0 "is running" restart
ctl core
check "after a restart core $core is an orphan" core_listed "$core" "an orphan (no run of the service holds it)"
ctl core --orphans
check "core --orphans lists core $core" core_listed "$core" "an orphan"
expect_ctl 0 "ended the orphan core, process $core" core stop "$core"
ctl core
check "core $core is gone once ended" core_unlisted "$core"
# The setup offers to end the cores its upgrade leaves behind: silently only when asked.
start_core
ctl --json core
core=$(held_core_pid)
check "the new core is held (got \"$core\")" test -n "$core"
wine "$setup" /S
check "an upgrade with a running core exits 0" test $? = 0
ctl core --orphans
check "a silent upgrade leaves core $core running, an orphan" core_listed "$core" "an orphan"
wine "$setup" /S /ENDCORES
check "an upgrade with /ENDCORES exits 0" test $? = 0
ctl core
check "an upgrade with /ENDCORES ended core $core" core_unlisted "$core"


# An upgrade over a running install keeps what the administrator set: here a delayed automatic
# start (where the SCM keeps it) and their own start type.
wine "$scm_build" start-type delayed-auto >"$work/scm.out" 2>&1
delayed_rc=$?
ctl --json status
if [[ $delayed_rc == 0 && $out == *'"delayedAutoStart":true'* ]]; then
  wine "$setup" /S
  check "an upgrade over the running install exits 0" test $? = 0
  expect_ctl 0 '"delayedAutoStart":true' --json status
else
  echo "note: this SCM keeps no delayed start ($(tr -d '\r' <"$work/scm.out"); status: ${out:0:120}), the start type stands in"
fi
wine "$scm_build" start-type manual >/dev/null 2>&1
expect_ctl 0 '"startType":"manual"' --json status
wine "$setup" /S
check "an upgrade over a manual-start install exits 0" test $? = 0
expect_ctl 0 '"startType":"manual"' --json status
wine "$scm_build" start-type auto >/dev/null 2>&1

# A downgrade is refused unless asked for: a newer version is said to be installed.
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VelaxisHelperService'
wine reg add "$uninstall_key" /v DisplayVersion /d 9.9.9 /f >/dev/null 2>&1
wine "$setup" /S
check "setup over a newer version exits 3 (got $?)" test $? = 3
check "and leaves that version's entry" grep -q 9.9.9 <<<"$(wine reg query "$uninstall_key" /v DisplayVersion 2>/dev/null)"
expect_ctl 0 "running" status
wine "$setup" /S /DOWNGRADE
check "with /DOWNGRADE it installs (got $?)" test $? = 0

# The silent uninstall has done everything when it returns: the next silent install may follow
# at once. Its own file leaves %TEMP% once it has ended (a command interpreter deletes it).
temp_dir=$(winepath -u "$(wine cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')" 2>/dev/null)
temp_before=$(ls "$temp_dir" 2>/dev/null | grep -v '^velaxis-helper-.*\.log$' | sort)
wine "$program_dir/uninstall.exe" /S
uninstall_rc=$?
check "silent uninstall exits 0 (got $uninstall_rc)" test "$uninstall_rc" = 0
check "and the program files are gone when it returns" test ! -e "$program_dir"
ctl_with "$ctl_build" status
check "and the service is gone when it returns (got $rc: $out)" test "$rc" = 3
check "and its event source with it" test -z "$(wine reg query "$event_source" 2>/dev/null | grep EventMessageFile)"
wine "$setup" /S
check "a silent install right after exits 0 (got $?)" test $? = 0
expect_ctl 0 "running" status
wine "$program_dir/uninstall.exe" /S
check "the second silent uninstall exits 0 (got $?)" test $? = 0
leftover=""
for _ in $(seq 100); do
  leftover=$(comm -13 <(echo "$temp_before") <(ls "$temp_dir" 2>/dev/null | grep -v '^velaxis-helper-.*\.log$' | sort))
  [[ -z $leftover ]] && break
  sleep 0.2
done
if [[ -n $leftover ]]; then
  # Wine's cmd cannot remove a folder (rmdir /s fails), so there the restart the uninstaller also
  # asked for removes it; on Windows the interpreter has removed it by now.
  echo "note: left in %TEMP% after the uninstaller ended: $leftover; restarting the prefix"
  wine wineboot -r >/dev/null 2>&1
  leftover=$(comm -13 <(echo "$temp_before") <(ls "$temp_dir" 2>/dev/null | grep -v '^velaxis-helper-.*\.log$' | sort))
fi
check "nothing of the uninstaller stays in %TEMP% (left: $leftover)" test -z "$leftover"
check "the uninstaller wrote its log" grep -q "removed" "$temp_dir/velaxis-helper-uninstall.log"
# The installed tool went with the program files; the build's copy asks the SCM.
ctl_with "$ctl_build" status
check "after uninstall: exit 3, \"the service is not installed\" (got $rc: $out)" \
  test "$rc" = 3 -a -n "$(grep 'the service is not installed' <<<"$out")"
check "the product folder stays" test -d "$drive_c/ProgramData/Velaxis"

# A silent install that fails (the port is taken) takes itself back: nothing stays registered to
# start with Windows, no program files, no uninstall entry; its log and its message give
# velaxis-ctl's sentence.
hold_port
wine "$setup" /S
failed_rc=$?
release_port
check "a silent install with the port taken exits 1 (got $failed_rc)" test "$failed_rc" = 1
ctl_with "$ctl_build" status
check "and leaves no service registered (got $rc: $out)" test "$rc" = 3
check "nor program files" test ! -e "$program_dir"
check "nor an uninstall entry" test -z "$(wine reg query "$uninstall_key" 2>/dev/null | grep DisplayVersion)"
check "its log says why, in velaxis-ctl's words" grep -q "port 47991 is held by" "$temp_dir/velaxis-helper-setup.log"
check "and that it took the installation back" grep -q "took back what it had done" "$temp_dir/velaxis-helper-setup.log"

# A file where the product folder goes is refused before anything is registered, and kept.
planted="$drive_c/velaxis-e2e-not-a-folder"
echo "someone's" >"$planted"
sddl=$(sed -n 's/^!define DATA_SDDL "\(.*\)"$/\1/p' "$(dirname "$0")/../../installer/velaxis-helper.nsi")
ctl_with "$ctl_build" install 'C:\windows\notepad.exe' --data-dir 'C:\velaxis-e2e-not-a-folder' --data-acl "$sddl"
check "a file at the folder's place: exit 9, \"is a file, not a folder\" (got $rc: $out)" \
  test "$rc" = 9 -a -n "$(grep 'is a file, not a folder' <<<"$out")"
check "the planted file is untouched" test "$(cat "$planted")" = "someone's"
ctl_with "$ctl_build" status
check "and no service was registered (got $rc)" test "$rc" = 3
rm -f "$planted"

echo "$failures failed"
((failures == 0))
