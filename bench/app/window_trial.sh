#!/usr/bin/env bash
# A real window under Xvfb, tried as a user would. Lumivex starts on FIRST;
# then each STEP runs in turn, and the window is asked to close (as a window
# manager's close button does). window_answer presses Shift at the window
# every 20 ms throughout and reports how long it took to answer; the script
# reports when the program and its decoders were gone after the close.
#
#   bench/app/window_trial.sh BUILD FIRST STEP...
#
# A STEP is "wait:SECONDS", "hand:FILE" (a second `lumivex FILE`, as a file
# manager hands a file over), "click:X,Y" (a click at a screen point, a
# slider of the page say), "shot:NAME" (a screenshot as NAME.png) or "close"
# (the last step; the window closes after the steps if none asks).
# BUILD is a build folder with bin/lumivex and bin/window_answer. Output goes
# to $TRIAL_OUT (default /tmp/lumivex-trial).
set -euo pipefail
build=$(realpath "$1") first=$(realpath "$2")
shift 2
out=${TRIAL_OUT:-/tmp/lumivex-trial}
mkdir -p "$out"
XDG_RUNTIME_DIR=$(mktemp -d) && chmod 700 "$XDG_RUNTIME_DIR" && export XDG_RUNTIME_DIR
display=:$((100 + RANDOM % 800))
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
export DISPLAY=$display
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

start=$(date +%s.%N)
since() { echo "$(date +%s.%N) - $1" | bc; }
stamp() { printf '%6.1f s  %s\n' "$(since "$start")" "$*"; }
shot() { "$build/bin/window_answer" --shot "$out/$1.ppm" && oiiotool "$out/$1.ppm" -o "$out/$1.png" && rm -f "$out/$1.ppm"; }
# The program's decoder server and its decoding processes; they outlive the
# program only by a fault, so they are taken before the close.
descendants() { local p; for p in $(pgrep -P "$1" || true); do echo "$p"; descendants "$p"; done; }
alive() { local p; for p in "$@"; do kill -0 "$p" 2>/dev/null && echo "$p"; done; true; }

(cd "$build/bin" && exec ./lumivex "$first") >"$out/lumivex.log" 2>&1 &
app=$!
stamp "started $(basename "$first") as $app"
for _ in $(seq 200); do xwininfo -root -children 2>/dev/null | grep -q '"Lumivex"' && break; sleep 0.1; done
"$build/bin/window_answer" "$app" 3600 20 >"$out/answer.log" 2>&1 &
probe=$!
stamp "answer times from here on (their t counts from this)"

close() {
  local family
  family=$(descendants "$app" | tr '\n' ' ')
  stamp "closing; its processes: $family"
  "$build/bin/window_answer" --close "$app" >/dev/null || true
  local closed
  closed=$(date +%s.%N)
  while kill -0 "$app" 2>/dev/null; do sleep 0.05; done
  stamp "program gone $(since "$closed") s after the close"
  # shellcheck disable=SC2086
  while [[ -n $(alive $family) ]]; do sleep 0.05; done
  stamp "decoders gone $(since "$closed") s after the close"
}

closed=0
for step in "$@"; do
  case $step in
    wait:*) sleep "${step#wait:}" ;;
    hand:*)
      stamp "handing over $(basename "${step#hand:}")"
      (cd "$build/bin" && ./lumivex "$(realpath "${step#hand:}")") >>"$out/lumivex.log" 2>&1
      stamp "hand-over returned" ;;
    click:*)
      stamp "click at ${step#click:}"
      xy=${step#click:}; xdotool mousemove "${xy%,*}" "${xy#*,}" click 1 ;;
    shot:*) shot "${step#shot:}" ;;
    close) close; closed=1 ;;
    *) echo "unknown step $step" >&2; exit 2 ;;
  esac
done
[[ $closed == 1 ]] || close
kill "$probe" 2>/dev/null || true
wait "$probe" 2>/dev/null || true
# The worst second, and every second whose worst answer passed 250 ms.
awk '/worst answer/ { v = $0; sub(/.*worst answer */, "", v); sub(/ ms.*/, "", v);
                      if (v + 0 > worst) { worst = v + 0; line = $0 }
                      if (v + 0 > 250) print "over 250 ms: " $0 }
     END { print "worst second: " line }' "$out/answer.log"
