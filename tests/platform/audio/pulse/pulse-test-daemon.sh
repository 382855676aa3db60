#!/usr/bin/env bash
# A private headless PulseAudio daemon for the backend's tests and benchmark, never the user's:
#   pulse-test-daemon.sh start DIR   starts one whose socket is DIR/native, writes DIR/server
#                                    (the PULSE_SERVER value) or, when it cannot run, DIR/unavailable
#                                    with the reason (the tests then skip); always exits 0.
#   pulse-test-daemon.sh stop DIR    stops the daemon started in DIR, by its pid.
# Null sinks: "test_speakers" (a built-in speaker, the default), "test_usb" (a USB
# device), "test_bluetooth" (a Bluetooth device), "test_virtual" (plain), all 48 kHz.
set -uo pipefail
action=${1:?start or stop}
dir=${2:?directory}

stop() {
  if [[ -f $dir/pid ]]; then
    local pid
    pid=$(cat "$dir/pid")
    if kill "$pid" 2>/dev/null; then
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/pid"
  fi
  rm -f "$dir/server"
}

unavailable() {
  echo "$1" >"$dir/unavailable"
  echo "pulse-test-daemon: $1" >&2
  exit 0
}

case $action in
stop)
  stop
  exit 0
  ;;
start) ;;
*)
  echo "usage: $0 start|stop DIR" >&2
  exit 2
  ;;
esac

mkdir -p "$dir"
stop
rm -f "$dir/unavailable"
command -v pulseaudio >/dev/null || unavailable "pulseaudio is not installed"
command -v pactl >/dev/null || unavailable "pactl (pulseaudio-utils) is not installed"

runtime=$dir/runtime
rm -rf "$runtime"
mkdir -p "$runtime/state" "$runtime/config"
chmod 700 "$runtime"
socket=$dir/native
rm -f "$socket"

# Everything private: runtime, state and configuration directories, no autospawned user daemon.
export XDG_RUNTIME_DIR=$runtime HOME=$runtime PULSE_RUNTIME_PATH=$runtime/pulse \
  PULSE_STATE_PATH=$runtime/state PULSE_CONFIG_PATH=$runtime/config PULSE_SERVER=unix:$socket
unset DBUS_SESSION_BUS_ADDRESS
sink() { # name, description, properties
  echo "module-null-sink sink_name=$1 rate=48000 channels=2 format=float32le norewinds=1 sink_properties='device.description=\"$2\" $3'"
}
args=(--daemonize=yes -n --exit-idle-time=-1 --system=no --use-pid-file=yes --disallow-exit=no
  --log-target=file:"$dir/daemon.log" ${PULSE_TEST_DAEMON_VERBOSITY:-}
  -L "module-native-protocol-unix socket=$socket auth-anonymous=1"
  -L "$(sink test_speakers 'Test Speakers' 'device.bus=pci device.form_factor=internal device.class=sound')"
  -L "$(sink test_usb 'Test USB DAC' 'device.bus=usb device.class=sound')"
  -L "$(sink test_bluetooth 'Test Bluetooth Speaker' 'device.bus=bluetooth device.api=bluez device.class=sound')"
  -L "$(sink test_virtual 'Test Virtual Sink' '')")
pulseaudio "${args[@]}" 2>"$dir/start.log" || unavailable "pulseaudio could not start: $(tail -n 3 "$dir/start.log" | tr '\n' ' ')"

for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
pactl info >/dev/null 2>&1 || unavailable "the private pulseaudio daemon does not answer on $socket"
cp "$runtime/pulse/pid" "$dir/pid" 2>/dev/null || unavailable "the private pulseaudio daemon wrote no pid file"
pactl set-default-sink test_speakers
echo "unix:$socket" >"$dir/server"
