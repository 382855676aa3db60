#!/usr/bin/env bash
# The private sound server of the verification run: the backend tests' server
# (pulse-test-daemon.sh, PulseAudio or PipeWire) plus the devices the run must tell apart:
#   sinks "Microsoft Teams Audio" (msloopback) and "Tandrel Aggregate" (tandrel_fixture) on USB,
#   which the output monitor must leave out; a USB source "Test USB Microphone" and a
#   "BlackHole 2ch" source, which the microphone choice must skip.
#   verify-pulse-daemon.sh start|stop DIR [pulseaudio|pipewire]
set -uo pipefail
action=${1:?start or stop}
dir=${2:?directory}
server=${3:-pulseaudio}
landed=$(dirname "$0")/../platform/audio/pulse/pulse-test-daemon.sh

# A server that cannot run leaves DIR/unavailable (the runs skip); one that runs wrong fails here.
"$landed" "$action" "$dir" "$server" || exit
[[ $action == start && -f $dir/server ]] || exit 0

export PULSE_SERVER=$(cat "$dir/server")
# A running server that refuses the devices is a fault, not a reason to skip.
load() {
  pactl load-module "$@" >/dev/null || {
    echo "verify-pulse-daemon: could not load $*" | tee "$dir/unavailable" >&2
    "$landed" stop "$dir"
    exit 1
  }
}
load module-null-sink sink_name=msloopback_teams rate=48000 channels=2 format=float32le norewinds=1 \
  "sink_properties='device.description=\"Microsoft Teams Audio\" device.bus=usb device.class=sound'"
load module-null-sink sink_name=tandrel_fixture rate=48000 channels=2 format=float32le norewinds=1 \
  "sink_properties='device.description=\"Tandrel Aggregate\" device.bus=usb device.class=sound'"
# A null source takes no properties: the USB microphone is a remap of a plain sink's monitor.
load module-remap-source master=test_virtual.monitor source_name=test_usb_microphone channels=1 channel_map=mono \
  "source_properties='device.description=\"Test USB Microphone\" device.bus=usb device.class=sound'"
# pipewire-pulse has no module-null-source: its null sink makes a source when told the class.
if [[ $server == pipewire ]]; then
  load module-null-sink media.class=Audio/Source/Virtual sink_name=blackhole_2ch rate=48000 channels=2 \
    "sink_properties='device.description=\"BlackHole 2ch\"'"
else
  load module-null-source source_name=blackhole_2ch rate=48000 channels=2 "description='BlackHole 2ch'"
fi
pactl set-default-sink test_speakers

pactl -f json list sources >"$dir/sources.json"
python3 - "$dir/unavailable" "$dir/sources.json" <<'PY' || exit 1
import json, sys
listed = {d["name"]: d for d in json.load(open(sys.argv[2]))}
expected = {
    "test_usb_microphone": ("Test USB Microphone", {"device.bus": "usb", "device.class": "sound"}),
    "blackhole_2ch": ("BlackHole 2ch", {}),
}
wrong = []
for name, (description, properties) in expected.items():
    source = listed.get(name)
    if source is None:
        wrong.append(name + " is missing")
        continue
    if source["description"] != description:
        wrong.append("%s is described as %r" % (name, source["description"]))
    wrong += ["%s has %s=%r" % (name, k, source["properties"].get(k)) for k, v in properties.items() if source["properties"].get(k) != v]
if wrong:
    reason = "verify-pulse-daemon: the sources are wrong: " + "; ".join(wrong)
    open(sys.argv[1], "w").write(reason + "\n")
    sys.exit(reason)
PY
