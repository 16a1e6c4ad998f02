#!/usr/bin/env bash
# check_install.sh BUILD_DIR STAGE CUPS_SERVERBIN CUPS_PPD_DIR
set -uo pipefail
build=$1 stage=$2 serverbin=$3 ppddir=$4
prefix=/opt/orvanefax-test
rm -rf "$stage"
mkdir -p "$stage"
DESTDIR=$stage cmake --install "$build" --prefix $prefix >"$stage.log" 2>&1 || { cat "$stage.log"; exit 1; }

fail=0
expect() { # expect TEST PATH WHAT
  if ! test "$1" "$2"; then echo "missing ($3): $2"; fail=1; fi
}
root=$stage$prefix
expect -x "$root/bin/ov2k2" "the program"
expect -x "$root/bin/orvanefax-fax-printer" "the queue script"
for page in index faxing printing scanning; do
  expect -f "$root/share/orvanefax/help/$page.html" "help page"
done
expect -f "$root/share/orvanefax/sounds/beep.wav" "sounds"
expect -f "$root/share/applications/orvanefax.desktop" "desktop entry"
expect -f "$root/share/icons/hicolor/scalable/apps/orvanefax.svg" "icon"
expect -x "$stage$serverbin/backend/orvanefax" "CUPS backend in CUPS's folder"
expect -x "$stage$serverbin/filter/rastertoorvanefax" "CUPS filter in CUPS's folder"
expect -f "$stage$ppddir/orvanefax.ppd" "PPD"
if [ -e "$root/share/orvanefax/desktop" ]; then echo "desktop files copied into the data folder"; fail=1; fi

# Nothing else escapes the prefix and the CUPS folders.
stray=$(cd "$stage" && find . -type f | grep -v -e "^.$prefix/" -e "^.$serverbin/" -e "^.$ppddir/")
if [ -n "$stray" ]; then echo "installed outside the prefix: $stray"; fail=1; fi

# CUPS runs the backend as root only when others cannot write or run it.
mode=$(stat -c %a "$stage$serverbin/backend/orvanefax" 2>/dev/null)
if [ "$mode" != 700 ]; then echo "backend mode $mode, want 700"; fail=1; fi

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/share/applications/orvanefax.desktop" || fail=1
fi
grep -q '^Exec=ov2k2' "$root/share/applications/orvanefax.desktop" || { echo "Exec is not ov2k2"; fail=1; }
grep -q '^Icon=orvanefax$' "$root/share/applications/orvanefax.desktop" || { echo "Icon is not orvanefax"; fail=1; }
exit $fail
