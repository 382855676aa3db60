#!/usr/bin/env bash
# A private headless sound server for the backend's tests and benchmark, never the user's:
#   pulse-test-daemon.sh start DIR [SERVER]  starts one whose PulseAudio socket is DIR/native,
#                                            writes DIR/server (the PULSE_SERVER value) or, when it
#                                            cannot run, DIR/unavailable with the reason (the tests
#                                            then skip); exits 1 only when the server runs with
#                                            devices other than the expected ones.
#   pulse-test-daemon.sh stop DIR            stops everything started in DIR, by pid.
# SERVER: "pulseaudio" (the default), or "pipewire": pipewire, wireplumber and pipewire-pulse on a
# private session bus. DIR/kind names the server, DIR/pid is the PulseAudio protocol server's pid,
# DIR/pids every process started, DIR/NAME.pid each of PipeWire's (pipewire.pid, ...).
# Null sinks: "test_speakers" (a built-in speaker, the default), "test_usb" (a USB
# device), "test_bluetooth" (a Bluetooth device), "test_virtual" (plain), all 48 kHz; each one's
# description and properties are checked once loaded, since the two servers parse module
# arguments differently.
set -uo pipefail
action=${1:?start or stop}
dir=$(realpath -m "${2:?directory}")
server=${3:-pulseaudio}

stop() {
  local pid pids=() left=()
  [[ -f $dir/pids ]] && pids=($(cat "$dir/pids"))
  [[ -f $dir/pid ]] && pids+=($(cat "$dir/pid"))
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null && left+=("$pid")
  done
  for _ in $(seq 100); do
    pids=("${left[@]}")
    left=()
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && left+=("$pid"); done
    ((${#left[@]} == 0)) && break
    sleep 0.1
  done
  ((${#left[@]} == 0)) || kill -9 "${left[@]}" 2>/dev/null
  rm -f "$dir/pid" "$dir/pids" "$dir/server" "$dir"/*.pid "$dir/kind"
}

# give_up STATUS REASON: records why the tests cannot run, stops what was started.
give_up() {
  echo "$2" >"$dir/unavailable"
  echo "pulse-test-daemon: $2" >&2
  stop
  exit "$1"
}
unavailable() { give_up 0 "$1"; }
# A server that runs but does not hold the devices the tests expect is a fault, not a skip.
broken() { give_up 1 "$1"; }

case $action in
stop)
  stop
  exit 0
  ;;
start) ;;
*)
  echo "usage: $0 start|stop DIR [pulseaudio|pipewire]" >&2
  exit 2
  ;;
esac

mkdir -p "$dir"
stop
rm -f "$dir/unavailable"
command -v pactl >/dev/null || unavailable "pactl (pulseaudio-utils) is not installed"
command -v python3 >/dev/null || unavailable "python3 is not installed"

runtime=$dir/runtime
rm -rf "$runtime"
mkdir -p "$runtime/state" "$runtime/config" "$runtime/data"
chmod 700 "$runtime"
socket=$dir/native
rm -f "$socket"

# Everything private: runtime, state and configuration directories, no autospawned user daemon.
export XDG_RUNTIME_DIR=$runtime HOME=$runtime PULSE_RUNTIME_PATH=$runtime/pulse \
  PULSE_STATE_PATH=$runtime/state PULSE_CONFIG_PATH=$runtime/config PULSE_SERVER=unix:$socket \
  XDG_CONFIG_HOME=$runtime/config XDG_STATE_HOME=$runtime/state XDG_DATA_HOME=$runtime/data
unset DBUS_SESSION_BUS_ADDRESS PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR

answers() {
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

start_pulseaudio() {
  command -v pulseaudio >/dev/null || unavailable "pulseaudio is not installed"
  pulseaudio --daemonize=yes -n --exit-idle-time=-1 --system=no --use-pid-file=yes --disallow-exit=no \
    --log-target=file:"$dir/daemon.log" ${PULSE_TEST_DAEMON_VERBOSITY:-} \
    -L "module-native-protocol-unix socket=$socket auth-anonymous=1" 2>"$dir/start.log" ||
    unavailable "pulseaudio could not start: $(tail -n 3 "$dir/start.log" | tr '\n' ' ')"
  answers || unavailable "the private pulseaudio daemon does not answer on $socket"
  cp "$runtime/pulse/pid" "$dir/pid" 2>/dev/null || unavailable "the private pulseaudio daemon wrote no pid file"
}

# launch NAME COMMAND...: in a session of its own, away from the caller's terminal and pipes (CTest
# waits for a test's output to close), its output in DIR/NAME.log.
launch() {
  local name=$1
  shift
  setsid "$@" </dev/null >"$dir/$name.log" 2>&1 &
  echo $! >>"$dir/pids"
  echo $! >"$dir/$name.pid"
}

waits_for() { # path, what
  for _ in $(seq 100); do
    [[ -S $1 ]] && return 0
    sleep 0.1
  done
  unavailable "$2 did not start: $(tail -n 3 "$dir"/*.log | tr '\n' ' ')"
}

start_pipewire() {
  local program
  for program in pipewire wireplumber pipewire-pulse dbus-daemon; do
    command -v $program >/dev/null || unavailable "$program is not installed"
  done
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus
  launch bus dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS"
  waits_for "$runtime/bus" "the private session bus"
  launch pipewire pipewire
  waits_for "$runtime/pipewire-0" "pipewire"
  launch wireplumber wireplumber
  # pipewire-pulse listens on the fixture's socket only.
  mkdir -p "$runtime/config/pipewire/pipewire-pulse.conf.d"
  cat >"$runtime/config/pipewire/pipewire-pulse.conf.d/socket.conf" <<EOF
pulse.properties = { server.address = [ "unix:$socket" ] }
EOF
  launch pipewire-pulse pipewire-pulse
  answers || unavailable "pipewire-pulse does not answer on $socket: $(tail -n 3 "$dir/pipewire-pulse.log" | tr '\n' ' ')"
  tail -n 1 "$dir/pids" >"$dir/pid"
}

case $server in
pulseaudio) start_pulseaudio ;;
pipewire) start_pipewire ;;
*) unavailable "unknown sound server $server" ;;
esac

sink() { # name, description, properties
  pactl load-module module-null-sink sink_name=$1 rate=48000 channels=2 format=float32le norewinds=1 \
    "sink_properties='device.description=\"$2\" $3'" >/dev/null || unavailable "could not load the null sink $1"
}
sink test_speakers 'Test Speakers' 'device.bus=pci device.form_factor=internal device.class=sound'
sink test_usb 'Test USB DAC' 'device.bus=usb device.class=sound'
sink test_bluetooth 'Test Bluetooth Speaker' 'device.bus=bluetooth device.api=bluez device.class=sound'
sink test_virtual 'Test Virtual Sink' ''

# expect_devices KIND NAME=DESCRIPTION[|KEY=VALUE...]...: each device of the kind (sinks or
# sources) is listed with that description and those properties.
expect_devices() {
  local kind=$1
  shift
  pactl -f json list "$kind" >"$dir/$kind.json" 2>&1 || unavailable "pactl cannot list the $kind"
  local wrong
  wrong=$(python3 - "$dir/$kind.json" "$@" <<'PY'
import json, sys
listed = {d["name"]: d for d in json.load(open(sys.argv[1]))}
for spec in sys.argv[2:]:
    name, _, rest = spec.partition("=")
    description, *properties = rest.split("|")
    device = listed.get(name)
    if device is None:
        print("%s is missing" % name)
        continue
    if device["description"] != description:
        print("%s is described as %r, not %r" % (name, device["description"], description))
    for pair in properties:
        key, _, value = pair.partition("=")
        if device["properties"].get(key) != value:
            print("%s has %s=%r, not %r" % (name, key, device["properties"].get(key), value))
PY
  )
  [[ -z $wrong ]] || broken "the $server fixture's devices are wrong: $(echo $wrong)"
}
expect_devices sinks \
  'test_speakers=Test Speakers|device.bus=pci|device.form_factor=internal|device.class=sound' \
  'test_usb=Test USB DAC|device.bus=usb|device.class=sound' \
  'test_bluetooth=Test Bluetooth Speaker|device.bus=bluetooth|device.api=bluez|device.class=sound' \
  'test_virtual=Test Virtual Sink'
# PipeWire's session manager takes the default over a moment later, and refuses it ("Not
# supported") while its metadata is not up yet, later still on a busy machine: asked until it holds.
for _ in $(seq 100); do
  [[ $(pactl get-default-sink 2>/dev/null) == test_speakers ]] && break
  pactl set-default-sink test_speakers 2>/dev/null || true
  sleep 0.1
done
[[ $(pactl get-default-sink) == test_speakers ]] || broken "the $server fixture's default sink is not test_speakers"
echo "$server" >"$dir/kind"
echo "unix:$socket" >"$dir/server"
