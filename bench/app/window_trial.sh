#!/usr/bin/env bash
# A real window under Xvfb, tried as a user would: Lumivex started on a photo,
# a file handed over during its first run (a second `lumivex FILE`), then the
# window closed; window_answer pings the window throughout and the script
# reports when the program and its decoders were gone after the close.
#
#   bench/app/window_trial.sh BUILD FIRST [HANDED [SECONDS_TO_HAND [SECONDS_TO_CLOSE]]]
#
# BUILD is a build folder with bin/lumivex and bin/window_answer. HANDED may be
# empty (no hand-over). Screenshots go to $TRIAL_OUT (default /tmp/lumivex-trial).
set -euo pipefail
build=$(realpath "$1") first=$(realpath "$2") handed=${3:-} hand_at=${4:-10} close_at=${5:-30}
[[ -n $handed ]] && handed=$(realpath "$handed")
out=${TRIAL_OUT:-/tmp/lumivex-trial}
mkdir -p "$out"
export XDG_RUNTIME_DIR=$(mktemp -d) && chmod 700 "$XDG_RUNTIME_DIR"
display=:$((100 + RANDOM % 800))
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
export DISPLAY=$display
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

start=$(date +%s.%N)
stamp() { printf '%6.1f s  %s\n' "$(echo "$(date +%s.%N) - $start" | bc)" "$*"; }
shot() { "$build/bin/window_answer" --shot "$out/$1.ppm" && oiiotool "$out/$1.ppm" -o "$out/$1.png" && rm -f "$out/$1.ppm"; }

(cd "$build/bin" && exec ./lumivex "$first") >"$out/lumivex.log" 2>&1 &
app=$!
stamp "started $(basename "$first") as $app"
for _ in $(seq 200); do xwininfo -root -children 2>/dev/null | grep -q '"Lumivex"' && break; sleep 0.1; done
"$build/bin/window_answer" "$app" $((close_at + 15)) 20 >"$out/answer.log" 2>&1 &
probe=$!

sleep "$hand_at"
shot before-hand-over
if [[ -n $handed ]]; then
  stamp "handing over $(basename "$handed")"
  (cd "$build/bin" && ./lumivex "$handed") >>"$out/lumivex.log" 2>&1
  stamp "hand-over returned"
fi
sleep $((close_at - hand_at))
shot before-close
decoders() { pgrep -f lumivex_decoder | tr '\n' ' '; }
stamp "closing; decoders: $(decoders)"
"$build/bin/window_answer" --close "$app" >/dev/null
closed=$(date +%s.%N)
while kill -0 "$app" 2>/dev/null; do sleep 0.05; done
stamp "program gone $(echo "$(date +%s.%N) - $closed" | bc) s after the close"
while [[ -n $(decoders) ]]; do sleep 0.05; done
stamp "decoders gone $(echo "$(date +%s.%N) - $closed" | bc) s after the close"
wait "$probe" || true
tail -n 1 "$out/answer.log"
awk '/worst answer/ { if ($5 > 250) print "over 250 ms: " $0 }' "$out/answer.log"
