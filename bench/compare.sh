#!/usr/bin/env bash
# The tool's whole-process cost beside `pactl list short source-outputs` (the list the answer
# needs), both against one private sound server with 20 clients (5 recording, 6 playing, 9 idle),
# measured in the same run:
#   - wall time of `audiosnap --once` and of pactl with hyperfine, and their ratio;
#   - peak RSS of each from /usr/bin/time -v (median of several runs), and their ratio;
#   - when the poll benchmark is built (build-bench), CPU per poll and RSS over a long run of
#     polls on one connection to the same server.
#
#   bench/compare.sh                      # after scripts/build and, for the last part,
#                                         # BUILD_DIR=build-bench scripts/build -DAUDIOSNAP_BUILD_BENCH=ON
# Settings: AUDIOSNAP (default build/audiosnap), OTHER_AUDIOSNAP (a second build of the tool,
# timed and measured in the same run, to judge a change), POLL_BENCH (default
# build-bench/bench/audiosnap_poll_bench), RUNS (hyperfine runs per command, default 300, in
# ROUNDS rounds, default 3), RSS_RUNS
# (default 21), POLLS (checkpoints of the poll benchmark, default "1000 100000").
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${AUDIOSNAP:-build/audiosnap}
other_tool=${OTHER_AUDIOSNAP:-}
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
# A signal (a closed pipe included) ends the script through its exit trap, never around it.
trap 'exit 1' HUP INT PIPE TERM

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

# pactl comes first: every ratio is against it. hyperfine runs one command's runs back to back, so
# the runs are split into rounds that take the commands in turn in a different order, and the
# times of all rounds are pooled: a burst of load from elsewhere then falls on every command.
commands=("pactl list short source-outputs" "$tool --once")
[ -n "$other_tool" ] && commands+=("$other_tool --once")
rounds=${ROUNDS:-3}
for round in $(seq "$rounds"); do
  ordered=("${commands[@]:round % ${#commands[@]}}" "${commands[@]:0:round % ${#commands[@]}}")
  hyperfine --shell=none --warmup 10 --runs "$(((runs + rounds - 1) / rounds))" \
    --export-json "$work/wall.$round.json" "${ordered[@]}" >&2
done
python3 - "${commands[@]}" -- "$work"/wall.*.json <<'EOF_PY'
import json, statistics, sys
split = sys.argv.index("--")
commands, files = sys.argv[1:split], sys.argv[split + 1:]
times = {command: [] for command in commands}
for name in files:
    for result in json.load(open(name))["results"]:
        times[result["command"]] += result["times"]
def figures(command):
    t = times[command]
    return statistics.mean(t), statistics.median(t), min(t)
pactl = figures(commands[0])
print("wall time, ms (%d runs each) %19s %8s %8s   ratio to pactl: mean median min"
      % (len(times[commands[0]]), "mean", "median", "min"))
for command in commands:
    f = figures(command)
    print("  %-44s %8.3f %8.3f %8.3f   %.2f %.2f %.2f"
          % ((command,) + tuple(x * 1e3 for x in f) + tuple(x / y for x, y in zip(f, pactl))))
EOF_PY
echo

peak_rss_kb() {
  local i
  for i in $(seq "$rss_runs"); do
    # shellcheck disable=SC2086 # the command is split into its words on purpose
    /usr/bin/time -v $1 2>&1 >/dev/null | sed -n 's/^\tMaximum resident set size (kbytes): //p'
  done | sort -n | sed -n "$(((rss_runs + 1) / 2))p"
}
rss=()
for command in "${commands[@]}"; do rss+=("$(peak_rss_kb "$command")"); done
echo "peak RSS, kB (median of $rss_runs runs)             ratio to pactl"
for i in "${!commands[@]}"; do
  python3 -c "import sys; print('  %-44s %8s   %.2f' % (sys.argv[1], sys.argv[2], int(sys.argv[2]) / int(sys.argv[3])))" \
    "${commands[$i]}" "${rss[$i]}" "${rss[0]}"
done

if [ -x "$poll_bench" ]; then
  echo
  echo "polls on one connection, no pause ($poll_bench)"
  "$poll_bench" "${poll_checkpoints[@]}"
else
  echo
  echo "($poll_bench is not built: no per-poll figures)"
fi
