#!/usr/bin/env bash
# Runs the real `tandrel --verify-coreaudio` against the private daemon of verify-pulse-daemon.sh
# and checks what a run must show:
#   verify-coreaudio-test.sh TANDREL DAEMON_DIR EXPECTED_LINES [FAULT FAILING_FAMILIES]
# Without FAULT: exit 0, the PASS lines are the expected ones in order, the last line is
# VERIFY_COREAUDIO_OK, standard error is empty. With FAULT: exit 1, exactly the named check
# messages fail (after their DEBUG lines when they have one), every other one passes, and
# VERIFY_COREAUDIO_FAILED ends standard error. Always: the settings file is byte-identical, and no
# child, private sink or stray stream is left. Exit 77 (skipped) when the daemon cannot run
# (1 under CI: tests/support/quiet-skip.sh).
set -uo pipefail
tandrel=${1:?tandrel}
daemon=${2:?daemon dir}
expected=${3:?expected lines}
fault=${4:-}
failing=${5:-}

. "$(dirname "$0")/../support/quiet-skip.sh"
[[ -f $daemon/server ]] || quiet_skip "$(cat "$daemon/unavailable" 2>/dev/null || echo 'no private pulseaudio daemon')"
export PULSE_SERVER=$(cat "$daemon/server")
unset TANDREL_AUDIO_BACKEND

work=$(mktemp -d /tmp/tandrel-verify-XXXXXX)
trap 'rm -rf "$work"' EXIT
export TANDREL_CONFIG_DIR=$work/config
mkdir -p "$TANDREL_CONFIG_DIR"
settings=$TANDREL_CONFIG_DIR/com.quillmarsh.Tandrel.json
# Some restored keys present (bool, integer, double, string, data), others absent; written the
# way the store writes (pretty-printed, sorted keys) so that a byte comparison is fair.
python3 - "$settings" <<'PY'
import base64, json, sys
values = {
    "Tandrel.AutoConnectOnLaunch": True,
    "Tandrel.AutoStopSilenceMinutes": 25,
    "Tandrel.MasterVolume": 0.65,
    "Tandrel.SingleSpeakerMode": "Mono Channel",
    "Tandrel.CalibratedPairProfiles.v1": {"$data": base64.b64encode(b"{}").decode()},
    "Tandrel.RightSpeakerID": "coreaudio:test_usb",
    "Tandrel.ShowBalanceInPopover": True,
}
with open(sys.argv[1], "w", encoding="utf-8") as f:
    f.write(json.dumps(values, indent=2, sort_keys=True, ensure_ascii=False) + "\n")
PY
cp "$settings" "$work/settings.before"

if [[ -n $fault ]]; then export TANDREL_VERIFY_FAULT=$fault; else unset TANDREL_VERIFY_FAULT; fi
timeout 170 "$tandrel" --verify-coreaudio >"$work/out" 2>"$work/err"
status=$?
problems=0
fail() { echo "FAILED: $*"; problems=1; }

echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; echo "---"

cmp -s "$settings" "$work/settings.before" || { fail "the settings file changed"; diff "$work/settings.before" "$settings"; }
# Only children of this run: other runs on the machine use other daemons.
for pid in $(pgrep -f -- "--verify-child-tone"); do
  tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "PULSE_SERVER=$PULSE_SERVER" && fail "a tone child is still running ($pid)"
done
pactl list short sinks | grep -q tandrel_private && fail "a private sink was left loaded"
[[ -z $(pactl list short sink-inputs) ]] || fail "a playback stream was left: $(pactl list short sink-inputs)"

grep -E '^(PASS|FAIL): ' "$work/out" "$work/err" >/dev/null || fail "no check line at all"
python3 - "$work/out" "$work/err" "$expected" "$status" "$failing" <<'PY' || problems=1
import re, sys
out_path, err_path, expected_path, status, failing = sys.argv[1:6]
out = open(out_path, encoding="utf-8").read().splitlines()
err = open(err_path, encoding="utf-8").read().splitlines()
expected = [l for l in open(expected_path, encoding="utf-8").read().splitlines() if l.strip()]
failing = [int(n) for n in failing.split(",") if n]
passes = [l[len("PASS: "):] for l in out if l.startswith("PASS: ")]
fails = [l[len("FAIL: "):] for l in err if l.startswith("FAIL: ")]
ok = True
def problem(text):
    global ok
    ok = False
    print("FAILED:", text)
def matches(pattern, line):
    return re.fullmatch(pattern, line) is not None
if not failing:
    if status != "0": problem("exit status %s, expected 0" % status)
    if err: problem("standard error is not empty")
    # The logger's lines interleave (the restored settings are logged after the verdict).
    own = [l for l in out if not re.match(r"\[\d\d:\d\d:\d\d\.\d{3}\] ", l)]
    if not own or own[-1] != "VERIFY_COREAUDIO_OK": problem("the last line is not VERIFY_COREAUDIO_OK")
    if len(passes) != len(expected): problem("%d PASS lines, expected %d" % (len(passes), len(expected)))
    for i, (line, pattern) in enumerate(zip(passes, expected)):
        if not matches(pattern, line): problem("PASS line %d: %r does not match %r" % (i + 1, line, pattern))
else:
    if status != "1": problem("exit status %s, expected 1" % status)
    if not err or err[-1] != "VERIFY_COREAUDIO_FAILED": problem("standard error does not end with VERIFY_COREAUDIO_FAILED")
    want_fail = [expected[n - 1] for n in failing]
    want_pass = [p for i, p in enumerate(expected, 1) if i not in failing]
    if len(fails) != len(want_fail): problem("%d FAIL lines, expected %d: %s" % (len(fails), len(want_fail), fails))
    for line, pattern in zip(fails, want_fail):
        if not matches(pattern, line): problem("FAIL line %r does not match %r" % (line, pattern))
    if len(passes) != len(want_pass): problem("%d PASS lines, expected %d" % (len(passes), len(want_pass)))
    for line, pattern in zip(passes, want_pass):
        if not matches(pattern, line): problem("PASS line %r does not match %r" % (line, pattern))
    for i, line in enumerate(err):
        if line.startswith("FAIL: Cycle") or line.startswith("FAIL: Discontinu"):
            if i == 0 or not err[i - 1].startswith("DEBUG Test2"): problem("no DEBUG line before %r" % line)
sys.exit(0 if ok else 1)
PY
exit $problems
