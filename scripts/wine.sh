# Helpers for the private Wine prefix of the windows build. Source this file; nothing runs on load.
#
#   wine_prefix_ensure DIR   create the 64-bit prefix DIR if it is missing or incomplete (~10-20 s)
#   wine_server_start DIR    start DIR's wineserver persistently (-p), so that services keep running
#                            when no ordinary Wine process is left
#   wine_server_stop DIR     end DIR's wineserver and every Wine process of that prefix, no other
#   wine_in DIR CMD...       run CMD (wine, wineserver, ...) for the prefix DIR
#
# Every Wine command runs from inside the prefix folder: Wine looks for a program in the current
# folder first, so a folder holding a sc.exe or reg.exe of its own would take over `wine sc`.

wine_in() {
  local prefix=$1
  shift
  (cd "$prefix" && WINEPREFIX="$prefix" WINEDEBUG=-all WINEARCH=win64 "$@")
}

wine_prefix_ensure() {
  local prefix
  prefix=$(realpath -m "$1")
  # The marker is written only after wineboot has finished, so a prefix left half-made by an
  # interrupted run is recreated instead of used.
  if [[ -f $prefix/.velaxis-prefix-ready ]]; then
    return 0
  fi
  echo "wine: creating the prefix $prefix"
  rm -rf "$prefix"
  mkdir -p "$prefix"
  # mscoree/mshtml disabled: no Mono or Gecko installer (it would want a network and a display).
  if ! wine_in "$prefix" env WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >"$prefix/../wineboot.log" 2>&1; then
    echo "wine: wineboot failed; see $(dirname "$prefix")/wineboot.log" >&2
    return 1
  fi
  # wineboot returns before its wineserver has written the registry; wait for it to finish.
  wine_in "$prefix" wineserver -w
  if [[ ! -f $prefix/system.reg || ! -d $prefix/drive_c/windows/system32 ]]; then
    echo "wine: the prefix $prefix is incomplete after wineboot" >&2
    return 1
  fi
  touch "$prefix/.velaxis-prefix-ready"
}

wine_server_start() {
  local prefix
  prefix=$(realpath -m "$1")
  # N.B. In a subshell that first closes every descriptor above 2: the server and the prefix's
  # background processes outlive the caller and would keep whatever it holds open. A caller run
  # under `flock /tmp/velaxis-e2e.lock` would leave the machine-wide lock held by the wineserver
  # until someone ends it.
  (
    _wine_close_inherited_descriptors
    wine_in "$prefix" wineserver -p </dev/null >/dev/null 2>&1
    # Start the prefix's own background processes (services.exe, winedevice.exe, ...) now, with
    # no terminal or pipe attached: started by the first test instead, they would inherit that
    # test's output pipe and keep CTest waiting for its end until the wineserver goes.
    wine_in "$prefix" wine cmd /c exit </dev/null >/dev/null 2>&1
  )
}

_wine_close_inherited_descriptors() {
  local fd
  for fd in /proc/$BASHPID/fd/*; do
    fd=${fd##*/}
    if ((fd > 2)); then eval "exec $fd>&-"; fi
  done
}

wine_server_stop() {
  local prefix
  prefix=$(realpath -m "$1")
  [[ -d $prefix ]] || return 0
  wine_in "$prefix" wineserver -k 2>/dev/null || true
  wine_in "$prefix" wineserver -w 2>/dev/null || true
}
