#!/bin/sh
# Runs a command on a private X server (Xvfb, 1024x768) with a window manager (openbox), as a user's
# desktop has one: windows get frames and title bars. Qt talks to it through its xcb platform.
# Exit code 77 (skipped) when Xvfb or openbox is missing.
set -u
if ! command -v Xvfb >/dev/null 2>&1 || ! command -v openbox >/dev/null 2>&1; then
  echo "Xvfb or openbox is missing"
  exit 77
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/under-x.XXXXXX")
xvfb=""
wm=""
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT INT TERM
# Waits up to 30 s until `test $1 $2` holds; else says that $3 did not start and shows its log $4.
wait_for() {
  i=0
  while ! test "$1" "$2" && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
  if ! test "$1" "$2"; then
    echo "$3 did not start:"
    cat "$4"
    exit 1
  fi
}
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
wait_for -s "$dir/display" Xvfb "$dir/xvfb.log"
DISPLAY=":$(cat "$dir/display")"
export DISPLAY
# The window manager runs its start-up command once it manages the screen.
HOME="$dir" openbox --sm-disable --startup "touch $dir/wm-ready" >"$dir/openbox.log" 2>&1 &
wm=$!
wait_for -e "$dir/wm-ready" openbox "$dir/openbox.log"
QT_QPA_PLATFORM=xcb "$@"
rc=$?
exit $rc
