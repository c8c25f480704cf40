# Sourced: the Wine environment every run of a Windows program here uses.
#   source scripts/wine-env.sh BUILD_DIR [win64|win32]
# win64 (the default, or ZUBO_WINE_ARCH) is 64-bit Wine with the prefix
# BUILD_DIR/wineprefix; win32 is 32-bit Wine (the test guest's) with
# BUILD_DIR/wineprefix32. ZUBO_WINE and ZUBO_WINEPREFIX name another Wine
# loader or prefix.
#
# One pair of functions sets up and ends a Wine session, for every script:
#   zubo_wine_start  a display (the caller's when it answers, else a new Xvfb),
#                    the prefix (made the first time, with Japanese fonts mapped
#                    so that the UI text renders), one wineserver for the whole
#                    session, and Wine's services and desktop process, started
#                    now writing nowhere: started by a test, they would inherit
#                    its output and keep whoever reads it waiting.
#   zubo_wine_stop   ends what zubo_wine_start started (the wineserver with
#                    every program it serves, the Xvfb), and nothing else.
# A script run inside a session (a test that ctest starts) finds it in
# ZUBO_WINE_SESSION: its own start and stop then leave it alone.
#
# ZUBO_WAIT_SECONDS bounds every wait of the scripts for something to happen: a
# display, a line of output, a program to end. A wait that reaches it fails and
# says what it waited for. Its default, 120 s, is generous for a busy machine
# and is multiplied by ZUBO_SLOWDOWN, how many times slower than its host an
# emulated guest runs (the guest's init measures it at boot; 1 elsewhere).
# Waiting for a wineserver to end is bounded on the absence of progress
# instead: it fails once the prefix's processes used no CPU for a whole
# ZUBO_WAIT_SECONDS, and a wait that runs out of time returns 124 with a message
# that says so, unlike one that fails for a reason.
_zubo_build=$(cd "${1:-build}" && pwd)
export WINEARCH=${2:-${ZUBO_WINE_ARCH:-win64}}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
export ZUBO_SLOWDOWN=${ZUBO_SLOWDOWN:-1}
export ZUBO_WAIT_SECONDS=${ZUBO_WAIT_SECONDS:-$((120 * ZUBO_SLOWDOWN))}
if [ "$WINEARCH" = win32 ]; then
  export WINEPREFIX=${ZUBO_WINEPREFIX:-$_zubo_build/wineprefix32}
  export WINE=${ZUBO_WINE:-/usr/lib/wine/wine}
  export WINESERVER=/usr/lib/wine/wineserver32
else
  export WINEPREFIX=${ZUBO_WINEPREFIX:-$_zubo_build/wineprefix}
  export WINE=${ZUBO_WINE:-/usr/lib/wine/wine64}
  export WINESERVER=/usr/lib/wine/wineserver64
fi
[ -x "$WINESERVER" ] || WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)

# Waits, at most ZUBO_WAIT_SECONDS, for the program PID to end (124 when it
# does not).
#   zubo_wait_gone PID WHAT     WHAT names it in the message when it does not end
zubo_wait_gone() {
  timeout "$ZUBO_WAIT_SECONDS" tail --pid="$1" -s 0.1 -f /dev/null ||
    { echo "wine-env: out of time: waited $ZUBO_WAIT_SECONDS s for $2 to end" >&2; return 124; }
}

# Waits, at most ZUBO_WAIT_SECONDS, for a line matching the extended regular
# expression PATTERN in FILE, which the program PID is writing; prints that line.
# Fails (1) as soon as the program ends without writing it, or (124) when the
# time runs out while the program still runs.
#   zubo_wait_line FILE PATTERN PID WHAT
zubo_wait_line() {
  local line= fd follower
  exec {fd}< <(exec tail -n +1 -s 0.1 --pid="$3" -F "$1" 2>/dev/null)
  follower=$!
  line=$(timeout "$ZUBO_WAIT_SECONDS" grep -E -m1 -- "$2" <&"$fd") || line=
  kill "$follower" 2>/dev/null || true
  exec {fd}<&-
  # The program may have written it just before it ended.
  [ -n "$line" ] || line=$(grep -E -m1 -- "$2" "$1" 2>/dev/null) || line=
  if [ -z "$line" ]; then
    if kill -0 "$3" 2>/dev/null; then
      echo "wine-env: out of time: waited $ZUBO_WAIT_SECONDS s for $4 (a line /$2/ in $1)" >&2
      return 124
    fi
    echo "wine-env: $4 never came (no line /$2/ in $1), and the program ended" >&2
    return 1
  fi
  printf '%s\n' "$line"
}

# What the processes of this prefix (the wineserver and every Wine program, all
# of which carry WINEPREFIX) have done so far: their ids and CPU ticks. It
# changes while any of them works, starts or ends.
_zubo_wine_work() {
  local p stat fields
  for p in /proc/[0-9]*; do
    grep -qzxF "WINEPREFIX=$WINEPREFIX" "$p/environ" 2>/dev/null || continue
    read -r stat < "$p/stat" 2>/dev/null || continue
    read -r -a fields <<< "${stat##*) }"
    printf '%s:%s ' "${p#/proc/}" "$((fields[11] + fields[12]))"
  done
}

# Waits for the prefix's wineserver to end (it ends once its last program has).
# Bounded on the absence of progress, not on total time: an emulated guest on a
# busy machine may take many times the host's time for a new prefix, but it
# keeps working. Fails with 124 when nothing worked for a whole
# ZUBO_WAIT_SECONDS, or when it still works after ten of them.
#   zubo_wait_server WHAT
zubo_wait_server() {
  local before after waited=0 rounds=0
  before=$(_zubo_wine_work)
  while ! timeout "$ZUBO_WAIT_SECONDS" "$WINESERVER" -w; do
    waited=$((waited + ZUBO_WAIT_SECONDS))
    rounds=$((rounds + 1))
    after=$(_zubo_wine_work)
    if [ "$after" = "$before" ]; then
      echo "wine-env: out of time: $1 had not ended after $waited s, and its programs did nothing in the last $ZUBO_WAIT_SECONDS s (hung, or far slower than ZUBO_WAIT_SECONDS allows)" >&2
      return 124
    fi
    if [ $rounds -ge 10 ]; then
      echo "wine-env: out of time: $1 still worked after $waited s (ten times ZUBO_WAIT_SECONDS)" >&2
      return 124
    fi
    before=$after
  done
}

zubo_wine_prefix() {
  [ -f "$WINEPREFIX/.zubo-ready" ] && return 0
  mkdir -p "$WINEPREFIX"
  "$WINE" wineboot -i >/dev/null 2>&1 || true
  local reg="$WINEPREFIX/zubo-fonts.reg"
  printf '%s\r\n' 'REGEDIT4' '' '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' \
    '"MS UI Gothic"="IPAGothic"' '"MS Shell Dlg"="IPAGothic"' '"MS Shell Dlg 2"="IPAGothic"' \
    '"ＭＳ ゴシック"="IPAGothic"' '"ＭＳ Ｐゴシック"="IPAGothic"' '"MS Gothic"="IPAGothic"' \
    '"ＭＳ 明朝"="IPAGothic"' '' \
    '[HKEY_CURRENT_USER\Software\Wine\WineDbg]' '"ShowCrashDialog"=dword:00000000' '' > "$reg.utf8"
  # regedit reads the file in the ANSI code page of the session (932 here).
  iconv -f UTF-8 -t CP932 "$reg.utf8" > "$reg"
  "$WINE" regedit "$reg" >/dev/null 2>&1 || true
  # The registry is written when the server ends.
  zubo_wait_server "the new prefix's wineserver" || return
  touch "$WINEPREFIX/.zubo-ready"
}

# A display: the caller's when it answers, else a new Xvfb. Xvfb picks a free
# display number itself (-displayfd) and writes it once it takes clients, so
# that runs side by side never pick the same one and nobody polls for it.
zubo_display() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  local fifo number=
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/zubo-display.XXXXXX")
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  ZUBO_XVFB_PID=$!
  # Ends with Xvfb's line, or at once when Xvfb ends without one.
  read -r -t "$ZUBO_WAIT_SECONDS" number < "$fifo" || true
  rm -f "$fifo"
  if [ -z "$number" ]; then
    local status=1
    if kill -0 "$ZUBO_XVFB_PID" 2>/dev/null; then
      echo "wine-env: out of time: waited $ZUBO_WAIT_SECONDS s for Xvfb to report its display number" >&2
      status=124
    else
      echo "wine-env: Xvfb ended without reporting a display number (it did not start)" >&2
    fi
    kill "$ZUBO_XVFB_PID" 2>/dev/null || true
    ZUBO_XVFB_PID=
    return $status
  fi
  export DISPLAY=":$number"
}

zubo_wine_start() {
  if [ -n "${ZUBO_WINE_SESSION:-}" ] && [ "$ZUBO_WINE_SESSION" = "$WINEPREFIX" ] && [ -n "${DISPLAY:-}" ]; then
    return 0
  fi
  zubo_display || return
  zubo_wine_prefix || return
  # One wineserver for the session: starting it per program costs seconds.
  # One that already serves the prefix (another session's) is left running.
  ZUBO_WINE_OWN_SERVER=0
  if "$WINESERVER" -p >/dev/null 2>&1; then ZUBO_WINE_OWN_SERVER=1; fi
  "$WINE" wineboot </dev/null >/dev/null 2>&1 || true
  # The desktop process, which the first window of a session starts.
  "$WINE" rundll32.exe user32.dll,GetFocus </dev/null >/dev/null 2>&1 || true
  export ZUBO_WINE_SESSION=$WINEPREFIX
}

zubo_wine_stop() {
  local status=0
  unset ZUBO_WINE_SESSION
  if [ "${ZUBO_WINE_OWN_SERVER:-}" = 1 ]; then
    "$WINESERVER" -k >/dev/null 2>&1 || true
    zubo_wait_server "the wineserver" || status=$?
    ZUBO_WINE_OWN_SERVER=0
  fi
  if [ -n "${ZUBO_XVFB_PID:-}" ]; then
    kill "$ZUBO_XVFB_PID" 2>/dev/null || true
    zubo_wait_gone "$ZUBO_XVFB_PID" "Xvfb" || status=1
    ZUBO_XVFB_PID=
  fi
  return $status
}
