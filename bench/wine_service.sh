# Sourced by the benchmarks that run the service under Wine's service control manager. With
# $build (a windows build tree) and $prefix (its Wine prefix) set:
#   scm ARGS...            the SCM client of that build
#   bench_service_up       removes a leftover service, installs this build's and starts it
#   bench_service_down     stops and uninstalls it (for the caller's EXIT trap)
#   bench_service_pid      prints the pid of the velaxis-helper.exe running from this build
# The service holds the machine-wide port: run the benchmark under
# `flock -o /tmp/velaxis-e2e.lock`.

scm() { wine_in "$prefix" wine "$build/bin/velaxis-scm.exe" "$@"; }

bench_service_up() {
  scm uninstall >/dev/null 2>&1 || true
  scm install "Z:${build//\//\\}\\bin\\velaxis-helper.exe" >/dev/null
  scm start >/dev/null
}

bench_service_down() {
  scm stop >/dev/null 2>&1 || true
  scm uninstall >/dev/null 2>&1 || true
}

# The SCM starts the process a moment after it answers, so this looks for up to 10 s.
bench_service_pid() {
  local p _
  for _ in $(seq 50); do
    for p in $(pgrep -f 'velaxis-helper\.exe' || true); do
      if tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -qF "${build//\//\\}"; then
        echo "$p"
        return 0
      fi
    done
    sleep 0.2
  done
  echo "no velaxis-helper.exe process of $build" >&2
  return 1
}
