#!/usr/bin/env bash
# SIGTERM to the real `tandrel --verify-coreaudio` once the run has loaded its private sink (an
# isolation family, with settings already changed): the run ends with 1, a FAIL line naming the
# signal and VERIFY_COREAUDIO_FAILED last on standard error; the settings file is byte-identical,
# and no child, private sink or stray stream is left. Exit 77 when the daemon cannot run (1 under
# CI: tests/support/quiet-skip.sh).
#   verify-coreaudio-interrupted-test.sh TANDREL DAEMON_DIR
set -uo pipefail
tandrel=${1:?tandrel}
daemon=${2:?daemon dir}

. "$(dirname "$0")/../support/quiet-skip.sh"
[[ -f $daemon/server ]] || quiet_skip "$(cat "$daemon/unavailable" 2>/dev/null || echo 'no private pulseaudio daemon')"
export PULSE_SERVER=$(cat "$daemon/server")
unset TANDREL_AUDIO_BACKEND TANDREL_VERIFY_FAULT

work=$(mktemp -d /tmp/tandrel-verify-interrupted-XXXXXX)
run=
cleanup() {
  [[ -n $run ]] && kill -KILL "$run" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export TANDREL_CONFIG_DIR=$work/config
mkdir -p "$TANDREL_CONFIG_DIR"
settings=$TANDREL_CONFIG_DIR/com.quillmarsh.Tandrel.json
# Written the way the store writes (pretty-printed, sorted keys), so that a byte comparison is
# fair: a speaker key the run changes at once, and keys of later families.
cat >"$settings" <<'JSON'
{
  "Tandrel.AutoConnectOnLaunch": true,
  "Tandrel.LeftSpeakerID": "coreaudio:test_usb",
  "Tandrel.MasterVolume": 0.65
}
JSON
cp "$settings" "$work/settings.before"

problems=0
fail() { echo "FAILED: $*"; problems=1; }

"$tandrel" --verify-coreaudio >"$work/out" 2>"$work/err" &
run=$!
sink=tandrel_private_$run
deadline=$((SECONDS + 150))
until pactl list short sinks | grep -q "$sink"; do
  if ! kill -0 "$run" 2>/dev/null || ((SECONDS > deadline)); then break; fi
  sleep 0.05
done
pactl list short sinks | grep -q "$sink" || fail "the run never loaded its private sink"
kill -TERM "$run"
deadline=$((SECONDS + 30))
while kill -0 "$run" 2>/dev/null && ((SECONDS <= deadline)); do sleep 0.05; done
if kill -0 "$run" 2>/dev/null; then
  fail "the run was still there 30 s after SIGTERM"
  kill -KILL "$run"
fi
wait "$run"
status=$?
run=

echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; echo "---"

[[ $status == 1 ]] || fail "exit status $status, expected 1"
grep -qx "FAIL: Vérification interrompue par SIGTERM" "$work/err" || fail "no FAIL line naming SIGTERM"
[[ $(tail -n 1 "$work/err") == VERIFY_COREAUDIO_FAILED ]] || fail "standard error does not end with VERIFY_COREAUDIO_FAILED"
cmp -s "$settings" "$work/settings.before" || { fail "the settings file changed"; diff "$work/settings.before" "$settings"; }
for pid in $(pgrep -f -- "--verify-child-tone"); do
  tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "PULSE_SERVER=$PULSE_SERVER" && fail "a tone child is still running ($pid)"
done
pactl list short sinks | grep -q tandrel_private && fail "a private sink was left loaded"
[[ -z $(pactl list short sink-inputs) ]] || fail "a playback stream was left: $(pactl list short sink-inputs)"
exit $problems
