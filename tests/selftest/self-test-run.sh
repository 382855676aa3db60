#!/usr/bin/env bash
# Runs the real `tandrel --self-test` (offscreen) against the private daemon of
# verify-pulse-daemon.sh with test_usb assigned left and test_bluetooth right, records both sinks'
# monitors, and checks: exit 0, each sink non-silent while the other is quiet at some point (the
# alternating test signal), and "Tandrel.MasterVolume" unchanged. Exit 77 when the daemon cannot
# run (1 under CI: tests/support/quiet-skip.sh).
#   self-test-run.sh TANDREL DAEMON_DIR
set -uo pipefail
tandrel=${1:?tandrel}
daemon=${2:?daemon dir}
. "$(dirname "$0")/../support/quiet-skip.sh"
[[ -f $daemon/server ]] || quiet_skip "$(cat "$daemon/unavailable" 2>/dev/null || echo 'no private pulseaudio daemon')"
export PULSE_SERVER=$(cat "$daemon/server")
unset TANDREL_AUDIO_BACKEND TANDREL_VERIFY_FAULT

work=$(mktemp -d /tmp/tandrel-self-test-XXXXXX)
recorders=()
cleanup() {
  for pid in "${recorders[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
export TANDREL_CONFIG_DIR=$work/config XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen
mkdir -p "$TANDREL_CONFIG_DIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
settings=$TANDREL_CONFIG_DIR/com.quillmarsh.Tandrel.json
cat >"$settings" <<'JSON'
{
  "Tandrel.LeftSpeakerID": "coreaudio:test_usb",
  "Tandrel.MasterVolume": 0.65,
  "Tandrel.RightSpeakerID": "coreaudio:test_bluetooth"
}
JSON

for sink in test_usb test_bluetooth; do
  parec -d "$sink.monitor" --format=float32le --channels=2 --rate=48000 --raw >"$work/$sink.raw" 2>/dev/null &
  recorders+=($!)
done
timeout 60 "$tandrel" --self-test >"$work/out" 2>&1
status=$?
sleep 0.3
for pid in "${recorders[@]}"; do kill "$pid" 2>/dev/null; done
wait 2>/dev/null
cat "$work/out"

python3 - "$status" "$settings" "$work/test_usb.raw" "$work/test_bluetooth.raw" <<'PY'
import json, struct, sys
status, settings, usb, bluetooth = sys.argv[1:5]
ok = True
def problem(text):
    global ok
    ok = False
    print("FAILED:", text)
if status != "0":
    problem("exit status %s, expected 0" % status)
volume = json.load(open(settings)).get("Tandrel.MasterVolume")
# The volume is a single-precision value in the program: compare it as one.
if volume is None or struct.unpack("f", struct.pack("f", volume)) != struct.unpack("f", struct.pack("f", 0.65)):
    problem("Tandrel.MasterVolume is %r, expected 0.65" % volume)
def windows(path):
    data = open(path, "rb").read()
    samples = struct.unpack("%df" % (len(data) // 4), data[: len(data) // 4 * 4])
    step = 4800 * 2  # 100 ms of stereo frames
    return [max((abs(s) for s in samples[i : i + step]), default=0) for i in range(0, len(samples), step)]
u, b = windows(usb), windows(bluetooth)
n = min(len(u), len(b))
if not any(u[i] > 0.01 and b[i] < 0.001 for i in range(n)):
    problem("no moment where only the left speaker (test_usb) plays: %s" % [round(x, 3) for x in u])
if not any(b[i] > 0.01 and u[i] < 0.001 for i in range(n)):
    problem("no moment where only the right speaker (test_bluetooth) plays: %s" % [round(x, 3) for x in b])
sys.exit(0 if ok else 1)
PY
