#!/usr/bin/env bash
# Whole-process benchmark of the service on the demo venue: the real binary (test mode),
# tools/fakecloud and tools/gatewaysim run as separate processes on loopback, and the
# service's own CPU time is read from /proc, so the figures hold for the service alone
# and stay fair on a machine that is busy with other work.
#
#   bench/vodaderav/service/whole_process.sh [build dir]        (default: build)
#   SIM_BUILD=build IDLE_SECONDS=60 STREAM_SECONDS=20 RATE=7400 PROBES=1000 ...
#   PHASES="idle stream baud" (the default) or any of them
#   BROKER=1 runs Debian's mosquitto on loopback as the cloud broker, so the cloud MQTT
#   client idles connected, as at a venue (default: a refused port, as the demo has)
#
# Reports, for the service process:
#   idle     CPU over IDLE_SECONDS with both gateways bound and nothing happening, and the
#            wake-ups per second of its threads (context switches from /proc);
#   stream   CPU while two gateways each stream RATE frames/s of mixed terminal messages
#            for STREAM_SECONDS; the messages that reached the event sink (one operator
#            line each), and those the receive queue's cap dropped;
#   baud     round trip of the baud-rate check (AB 02 answered with AB 08 AA BB FF FF FF
#            FF), p50/p99 over PROBES probes one after the other.
# SIM_BUILD names the build that holds the gateway simulator and the fake cloud (to measure
# an older service with the current simulator).
set -euo pipefail
cd "$(dirname "$0")/../../.."
ROOT=$PWD
BUILD=$(cd "${1:-build}" && pwd)
SIM=$(cd "${SIM_BUILD:-$BUILD}" && pwd)
IDLE_SECONDS=${IDLE_SECONDS:-60}
STREAM_SECONDS=${STREAM_SECONDS:-20}
RATE=${RATE:-7400}
PROBES=${PROBES:-1000}
PHASES=${PHASES:-idle stream baud}
HZ=$(getconf CLK_TCK)

RUN_DIR=$(mktemp -d /tmp/vodaderav-bench.XXXXXX)
pids=()
cleanup() {
  exec 3>&- 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_for() {  # pattern file seconds
  for _ in $(seq $(($3 * 20))); do grep -q "$1" "$2" 2>/dev/null && return 0; sleep 0.05; done
  echo "timed out waiting for \"$1\" in $2" >&2
  exit 1
}
count() { grep -c "$1" "$2" 2>/dev/null || true; }
cpu_ticks() { awk '{ s = $0; sub(/^.*\) /, "", s); split(s, f, " "); print f[12] + f[13] }' "/proc/$SERVICE/stat"; }
# Per thread: "tid sleeps name run-ns"; every voluntary switch is one sleep and one wake-up
# (a preemption by other work on a busy machine is not counted).
switches() {
  for t in /proc/$SERVICE/task/*; do
    awk -v tid="${t##*/}" -v ns="$(cut -d' ' -f1 "$t/schedstat" 2>/dev/null)" \
      '/^Name:/ { name = $2 } /^voluntary_ctxt_switches/ { n = $2 } END { print tid, n, name, ns + 0 }' \
      "$t/status" 2>/dev/null || true
  done | sort
}
# Nanoseconds on a CPU summed over the threads alive now (precise, unlike the tick counts;
# used where no thread ends in between).
run_ns() { cat /proc/$SERVICE/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%.0f", n }'; }
# The numbers in every match of an extended regular expression in the service log, summed.
sum_of() {
  awk -v re="$1" 'match($0, re) { s = substr($0, RSTART, RLENGTH); gsub(/[^0-9]/, "", s); n += s } END { print n + 0 }' "$RUN_DIR/service.log"
}
pct() { awk -v t="$1" -v hz="$HZ" -v s="$2" 'BEGIN { printf "%.3f", 100 * t / hz / s }'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
phase() { [[ " $PHASES " == *" $1 "* ]]; }

# The fake cloud with the demo venue.
"$SIM/tools/fakecloud/app/fakecloud" --venue "$ROOT/tools/fakecloud/venues/demo" --port 0 \
  --port-file "$RUN_DIR/cloud.port" >"$RUN_DIR/fakecloud.log" 2>&1 &
pids+=($!)
wait_for . "$RUN_DIR/cloud.port" 10
CLOUD="http://127.0.0.1:$(cat "$RUN_DIR/cloud.port")"

MQTT_PORT=1
if [ "${BROKER:-0}" = 1 ]; then
  MQTT_PORT=$(free_port)
  printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$MQTT_PORT" >"$RUN_DIR/mosquitto.conf"
  [ "$(id -u)" = 0 ] && echo "user root" >>"$RUN_DIR/mosquitto.conf"
  /usr/sbin/mosquitto -c "$RUN_DIR/mosquitto.conf" >"$RUN_DIR/mosquitto.log" 2>&1 &
  pids+=($!)
fi

P1=$(free_port); P2=$(free_port)
while [ "$P2" = "$P1" ]; do P2=$(free_port); done
cat >"$RUN_DIR/config.json" <<JSON
{
  "Port": $(free_port),
  "BrowserPort": $(free_port),
  "TenantID": 12,
  "ShopID": "1001",
  "ShopCode": "S1",
  "ShopName": "演示门店",
  "Server": "$CLOUD",
  "HardwareServer": "$CLOUD",
  "AuxiliaryServer": "$CLOUD",
  "FennServer": "$CLOUD",
  "ConfigServer": "$CLOUD/saas-acm-service/api/v1/correspond-data?dataId=k7-config",
  "ShowLog": true,
  "NetCan": {"Can1Port": "$P1", "Can2Port": "$P2"},
  "MQTT": {"Client": {"Server": "127.0.0.1", "Port": "$MQTT_PORT"},
           "Server": {"Port": "$(free_port)", "WsAddr": "$(free_port)"}}
}
JSON
echo '{"DesKey": "k7demo01"}' >"$RUN_DIR/deployment.json"
cp "$ROOT/vodaderav/web/favicon.ico" "$RUN_DIR/icon.ico"
(cd "$RUN_DIR" && exec "$BUILD/vodaderav/vodaderav" -debug >"$RUN_DIR/service.log" 2>&1) &
SERVICE=$!
pids+=($SERVICE)
wait_for "addr 0.0.0.0:$P2" "$RUN_DIR/service.log" 60

mkfifo "$RUN_DIR/sim.fifo"
"$SIM/tools/gatewaysim/gatewaysim" 127.0.0.1 "$P1" "$P2" <"$RUN_DIR/sim.fifo" >"$RUN_DIR/sim.log" 2>&1 &
pids+=($!)
exec 3>"$RUN_DIR/sim.fifo"
for _ in $(seq 200); do [ "$(count '】 已启动' "$RUN_DIR/service.log")" -ge 2 ] && break; sleep 0.05; done
[ "$(count 'receiveLoop【' "$RUN_DIR/service.log")" -ge 2 ] || { echo "the gateways were not bound" >&2; exit 1; }

echo "service pid $SERVICE, run dir $RUN_DIR, $(nproc) cores"
# --- idle ------------------------------------------------------------------------------
if phase idle; then
# Start-up work (presence checks, configuration collection) ends before the measurement
# begins: the service log has to stay still for 5 s.
for _ in $(seq 90); do
  n0=$(wc -c <"$RUN_DIR/service.log"); sleep 5
  [ "$(wc -c <"$RUN_DIR/service.log")" = "$n0" ] && break
done
l0=$(load); c0=$(cpu_ticks); r0=$(run_ns); switches >"$RUN_DIR/sw0"
sleep "$IDLE_SECONDS"
c1=$(cpu_ticks); r1=$(run_ns); switches >"$RUN_DIR/sw1"; l1=$(load)
echo "idle: $(pct $((c1 - c0)) "$IDLE_SECONDS") % of one core over ${IDLE_SECONDS} s, $(awk -v a="$r0" -v b="$r1" -v s="$IDLE_SECONDS" 'BEGIN { printf "%.3f", (b - a) / 1e7 / s }') % by the threads' run time (load average $l0 -> $l1)"
# Thread by thread: wake-ups per second and CPU per wake-up, for those waking more often
# than 10/s, and the CPU of those using more than 0.02 % of a core.
join "$RUN_DIR/sw0" "$RUN_DIR/sw1" | awk -v s="$IDLE_SECONDS" '
  { n = ($5 - $2) / s; total += n; cpu = ($7 - $4) / 1e7 / s
    if (n > 10) busy = busy sprintf(" %s:%.1f/s,%.0fus", $1, n, ($7 - $4) / 1000 / (n * s))
    if (cpu > 0.02) used = used sprintf(" %s:%.3f%%,%.1f/s", $1, cpu, n) }
  END { printf "idle wake-ups: %.1f/s in all; threads above 10/s (wake-ups, CPU each):%s\n", total, busy ? busy : " none"
        printf "idle CPU by thread (CPU, wake-ups):%s\n", used ? used : " none" }'
fi

# --- two gateways at the bus limit -----------------------------------------------------
if phase stream; then
# Messages that come while start-up still holds the terminals in sync mode are refused by
# the busy gate: the stream starts once start-up has ended.
wait_for "管理服务启动成功" "$RUN_DIR/service.log" 120
sleep 2
m0=$(count '接收命令' "$RUN_DIR/service.log")
g0=$(count 'CAN通讯终止' "$RUN_DIR/service.log")
l0=$(load); c0=$(cpu_ticks); t0=$(date +%s.%N)
echo "stream 0 $RATE $STREAM_SECONDS" >&3
echo "stream 1 $RATE $STREAM_SECONDS" >&3
for _ in $(seq $((STREAM_SECONDS * 40 + 400))); do [ "$(count '^stream ch=' "$RUN_DIR/sim.log")" -ge 2 ] && break; sleep 0.05; done
c1=$(cpu_ticks); t1=$(date +%s.%N); l1=$(load)
secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
sent=$(awk -F'messages=' '/^stream ch=/ { n += $2 } END { print n + 0 }' "$RUN_DIR/sim.log")
frames=$(awk -F'[= ]' '/^stream ch=/ { n += $5 } END { print n + 0 }' "$RUN_DIR/sim.log")
echo "stream: $(pct $((c1 - c0)) "$secs") % of one core over $secs s, $frames frames / $sent messages sent (load average $l0 -> $l1)"
# The backlog drains at one message per millisecond and channel; one more message per
# channel afterwards closes a drop episode, which logs how many were dropped.
prev=-1
while :; do
  now=$(count '接收命令' "$RUN_DIR/service.log")
  [ "$now" = "$prev" ] && break
  prev=$now
  sleep 2
done
c2=$(cpu_ticks); t2=$(date +%s.%N)
echo "here 0 61" >&3
echo "here 1 61" >&3
sleep 1
got=$(( $(count '接收命令' "$RUN_DIR/service.log") - m0 - 2 ))
dropped=$(sum_of '共丢弃[0-9]+条消息')
gated=$(( $(count 'CAN通讯终止' "$RUN_DIR/service.log") - g0 ))
cache=$(count '帧缓存已满' "$RUN_DIR/service.log")
cached=$(sum_of '共丢弃[0-9]+帧')
echo "stream: $got messages reached the event sink, $dropped dropped by the receive queue's cap, $gated refused by the busy gate, $((sent - got - dropped - gated)) unaccounted; frame-cache overflows: $cache ($cached frames dropped); draining the backlog took $(awk -v t=$((c2 - c1)) -v hz="$HZ" 'BEGIN { printf "%.2f", t / hz }') s of CPU over $(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.1f", b - a }') s"
fi

# --- baud-rate round trip --------------------------------------------------------------
if phase baud; then
# While start-up pushes the base data to the terminals the service is in sync mode and
# drops every terminal command (one "CAN通讯终止当前处于同步模式" line each): probes begin
# once start-up has ended, which the management service's line marks.
wait_for "管理服务启动成功" "$RUN_DIR/service.log" 120
sleep 2
g0=$(count '设备: 5  CAN通讯终止' "$RUN_DIR/service.log")
echo "probe 0 5 $PROBES" >&3
for _ in $(seq $((PROBES * 40 + 200))); do grep -q '^probe ch=0' "$RUN_DIR/sim.log" && break; sleep 0.05; done
echo "baud: $(grep '^probe ch=0' "$RUN_DIR/sim.log"), $(( $(count '设备: 5  CAN通讯终止' "$RUN_DIR/service.log") - g0 )) refused by the service's gate (load average $(load))"
fi
