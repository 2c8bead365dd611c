#!/usr/bin/env bash
# The tool's whole-process cost beside `pactl list short clients`, both against one private sound
# server with 20 clients (5 recording, 6 playing, 9 idle), measured in the same run:
#   - wall time of `audiosnap --once` and of pactl with hyperfine, and their ratio;
#   - peak RSS of each from /usr/bin/time -v (median of several runs), and their ratio;
#   - when the poll benchmark is built (build-bench), CPU per poll and RSS over a long run of
#     polls on one connection to the same server.
#
#   bench/compare.sh                      # after scripts/build and, for the last part,
#                                         # BUILD_DIR=build-bench scripts/build -DAUDIOSNAP_BUILD_BENCH=ON
# Settings: AUDIOSNAP (default build/audiosnap), POLL_BENCH (default
# build-bench/bench/audiosnap_poll_bench), RUNS (hyperfine runs, default 300), RSS_RUNS
# (default 21), POLLS (checkpoints of the poll benchmark, default "1000 100000").
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${AUDIOSNAP:-build/audiosnap}
poll_bench=${POLL_BENCH:-build-bench/bench/audiosnap_poll_bench}
runs=${RUNS:-300}
rss_runs=${RSS_RUNS:-21}
read -r -a poll_checkpoints <<<"${POLLS:-1000 100000}"
recorders=5 players=6 idlers=9

for needed in "$tool" pactl pacat hyperfine /usr/bin/time python3; do
  command -v "$needed" >/dev/null || { echo "compare.sh: $needed is missing" >&2; exit 1; }
done

work=$(mktemp -d)
client_pids=()
cleanup() {
  for pid in "${client_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${client_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  python3 tests/e2e/pulse_server.py stop "$work" || true
  rm -rf "$work"
}
trap cleanup EXIT

eval "$(python3 tests/e2e/pulse_server.py start "$work")"
# The same private environment as the server's helper gives its clients, so that neither program
# reads or writes the invoking user's sound configuration.
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/home/.config"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS PULSE_COOKIE PULSE_CLIENTCONFIG

# Clients connect one at a time: a burst of connections overflows the server's listen backlog.
listed_clients() {
  # The listing counts the pactl that asks.
  echo $(($(pactl list short clients 2>/dev/null | wc -l) - 1))
}
wait_for_clients() {
  local deadline=$((SECONDS + 10))
  until [ "$(listed_clients)" -ge "$1" ] &&
    [ "$(pactl list short source-outputs 2>/dev/null | wc -l)" -ge "$2" ]; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "compare.sh: the server lists $(listed_clients) clients, not $1" >&2
      exit 1
    fi
    sleep 0.02
  done
}
start_client() {  # RECORDINGS-EXPECTED COMMAND...
  local recordings=$1
  shift
  # Players read their samples from standard input; the others never read it.
  "$@" </dev/zero >/dev/null 2>&1 &
  client_pids+=($!)
  wait_for_clients "${#client_pids[@]}" "$recordings"
}
for i in $(seq "$recorders"); do start_client "$i" pacat --record --device=nullsrc; done
for _ in $(seq "$players"); do start_client "$recorders" pacat --playback; done
for _ in $(seq "$idlers"); do start_client "$recorders" pactl subscribe; done
listed=$(listed_clients)
recording=$(pactl list short source-outputs | wc -l)

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), kernel $(uname -r)"
echo "server: $listed clients, $recording recording"
line=$("$tool" --once)
echo "audiosnap --once: ${#line} bytes, $(grep -o '"pid":' <<<"$line" | wc -l) processes," \
  "$(grep -o '"isRunningInput":true' <<<"$line" | wc -l) running input"
echo

hyperfine --shell=none --warmup 20 --runs "$runs" --export-json "$work/wall.json" \
  "$tool --once" "pactl list short clients" >&2
python3 - "$work/wall.json" <<'EOF'
import json, sys
tool, pactl = json.load(open(sys.argv[1]))["results"]
print("wall time, ms        %10s %10s %10s" % ("mean", "median", "min"))
for name, r in (("audiosnap --once", tool), ("pactl list short", pactl)):
    print("  %-18s %10.3f %10.3f %10.3f" % (name, r["mean"] * 1e3, r["median"] * 1e3, r["min"] * 1e3))
print("  ratio              %10.2f %10.2f %10.2f" % tuple(
    tool[k] / pactl[k] for k in ("mean", "median", "min")))
EOF
echo

peak_rss_kb() {
  local i
  for i in $(seq "$rss_runs"); do
    /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/^\tMaximum resident set size (kbytes): //p'
  done | sort -n | sed -n "$(((rss_runs + 1) / 2))p"
}
tool_rss=$(peak_rss_kb "$tool" --once)
pactl_rss=$(peak_rss_kb pactl list short clients)
echo "peak RSS, kB (median of $rss_runs runs)"
echo "  audiosnap --once   $tool_rss"
echo "  pactl list short   $pactl_rss"
python3 -c "import sys; print('  ratio              %.2f' % (int(sys.argv[1]) / int(sys.argv[2])))" \
  "$tool_rss" "$pactl_rss"

if [ -x "$poll_bench" ]; then
  echo
  echo "polls on one connection, no pause ($poll_bench)"
  "$poll_bench" "${poll_checkpoints[@]}"
else
  echo
  echo "($poll_bench is not built: no per-poll figures)"
fi
