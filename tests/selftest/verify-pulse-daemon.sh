#!/usr/bin/env bash
# The private PulseAudio daemon of the verification run: the backend tests' daemon
# (pulse-test-daemon.sh) plus the devices the run must tell apart:
#   sinks "Microsoft Teams Audio" (msloopback) and "Tandrel Aggregate" (tandrel_fixture) on USB,
#   which the output monitor must leave out; a USB null source "Test USB Microphone" and a
#   "BlackHole 2ch" source, which the microphone choice must skip.
#   verify-pulse-daemon.sh start|stop DIR
set -uo pipefail
action=${1:?start or stop}
dir=${2:?directory}
landed=$(dirname "$0")/../platform/audio/pulse/pulse-test-daemon.sh

"$landed" "$action" "$dir" || exit 0
[[ $action == start && -f $dir/server ]] || exit 0

export PULSE_SERVER=$(cat "$dir/server")
load() {
  pactl load-module "$@" >/dev/null || {
    echo "verify-pulse-daemon: could not load $*" >"$dir/unavailable"
    exit 0
  }
}
load module-null-sink sink_name=msloopback_teams rate=48000 channels=2 format=float32le norewinds=1 \
  "sink_properties='device.description=\"Microsoft Teams Audio\" device.bus=usb device.class=sound'"
load module-null-sink sink_name=tandrel_fixture rate=48000 channels=2 format=float32le norewinds=1 \
  "sink_properties='device.description=\"Tandrel Aggregate\" device.bus=usb device.class=sound'"
# A null source takes no properties: the USB microphone is a remap of a plain sink's monitor.
load module-remap-source master=test_virtual.monitor source_name=test_usb_microphone channels=1 channel_map=mono \
  "source_properties='device.description=\"Test USB Microphone\" device.bus=usb device.class=sound'"
load module-null-source source_name=blackhole_2ch rate=48000 channels=2 "description='BlackHole 2ch'"
pactl set-default-sink test_speakers
