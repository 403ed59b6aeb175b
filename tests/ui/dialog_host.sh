#!/usr/bin/env bash
# Runs the dialog host test under Wine on the current X display, and takes the
# picture of the open dialog that the test asks for.
# Usage: dialog_host.sh PNG WINE-RUN PROGRAM [ARGUMENTS...]
set -u
png=$1
wine=$2
shift 2
# A prefix of its own: its desktop then surely runs on this display, and Wine
# draws the caption itself, there being no window manager.
export WINEPREFIX="${QDX_DIALOG_WINEPREFIX:-$HOME/.qdxagent-wine-dialog}"
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1 || true
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true

request="dialog-screenshot.request"
rm -f "$request" "$png"
export QDX_SCREENSHOT_REQUEST="$request"
"$wine" "$@" &
test=$!
shot=0
while kill -0 "$test" 2>/dev/null; do
  if [ -e "$request" ]; then
    sleep 0.3  # let the X server finish drawing
    if import -display "$DISPLAY" -window root "$png"; then shot=1; fi
    rm -f "$request"
  fi
  sleep 0.05
done
wait "$test"
status=$?
if [ "$shot" = 1 ]; then
  echo "dialog_host: the open dialog is in $png"
elif [ "$status" = 0 ] && [ $# -eq 1 ] && [ -z "${GTEST_FILTER:-}" ]; then  # the whole program ran
  echo "dialog_host: no screenshot was taken" >&2
  status=1
fi
exit $status
