#!/usr/bin/env bash
# audiosnap-read against the tool's own output and against captured logs with bad lines in them.
# Usage: read_tool_test.sh <audiosnap> <audiosnap-read>
set -uo pipefail
tool=$1
reader=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Runs the reader on $work/in; leaves $work/out, $work/err and $status.
read_log() {
  "$reader" <"$work/in" >"$work/out" 2>"$work/err"
  status=$?
}

# The tool's own lines come back exactly, with nothing on standard error.
"$tool" --once >"$work/in" || fail "audiosnap --once exited with $?"
[ -s "$work/in" ] || fail "audiosnap --once wrote nothing"
read_log
[ "$status" -eq 0 ] || fail "own line: exit status $status"
cmp -s "$work/in" "$work/out" || fail "own line: output differs from input"
[ -s "$work/err" ] && fail "own line: standard error: $(cat "$work/err")"
"$tool" --once | "$reader" >/dev/null 2>&1 || fail "audiosnap --once | audiosnap-read failed"

good1='{"timestamp":1718000000000,"processes":[]}'
good2='{"timestamp":1718000002517,"processes":[{"pid":612,"bundleId":"example.meeting.AudioAgent","owningBundleId":"example.meeting.App","isRunningInput":true},{"pid":388,"bundleId":"example.player.App","isRunningInput":false}]}'

# Bad lines are reported by number and skipped; the good ones still pass, normalised.
{
  printf '%s\n' "$good1"
  printf '%s\n' '{"timestamp":1,"processes":[{"pid":1,"bundleId":"a"}]}'
  printf '\n'
  printf '%s\r\n' "$good2"
  printf '%s\n' ' { "processes" : [ ] , "extra" : [1,{"x":null}], "timestamp" : 5 } '
  printf '%s\n' '{"timestamp":01,"processes":[]}'
  printf '%s' "$good1"
} >"$work/in"
read_log
[ "$status" -eq 1 ] || fail "mixed log: exit status $status, expected 1"
printf '%s\n' "$good1" "$good2" '{"timestamp":5,"processes":[]}' "$good1" >"$work/expected_out"
cmp -s "$work/expected_out" "$work/out" || fail "mixed log: output was: $(cat "$work/out")"
printf '%s\n' 'line 2: processes[0].isRunningInput: missing' 'line 3: empty line' \
  'line 6: byte 14: leading zero in a number' >"$work/expected_err"
cmp -s "$work/expected_err" "$work/err" || fail "mixed log: standard error was: $(cat "$work/err")"

# A very long valid line passes whole; a line above the limit is refused without stopping the
# lines after it; empty input is no bad line.
python3 - "$work" <<'PY'
import sys
work = sys.argv[1]
processes = ",".join(
    '{"pid":%d,"bundleId":"example.process.%d","isRunningInput":false}' % (i, i)
    for i in range(60000))
long_line = '{"timestamp":3,"processes":[%s]}' % processes
with open(work + "/long", "w") as f:
    f.write(long_line + "\n")
with open(work + "/in", "w") as f:
    f.write(long_line + "\n")
    f.write('{"timestamp":4,"processes":[],"pad":"' + "x" * (17 * 1024 * 1024) + '"}\n')
    f.write('{"timestamp":5,"processes":[]}\n')
PY
read_log
[ "$status" -eq 1 ] || fail "long lines: exit status $status, expected 1"
{ cat "$work/long"; printf '%s\n' '{"timestamp":5,"processes":[]}'; } >"$work/expected_out"
cmp -s "$work/expected_out" "$work/out" || fail "long lines: output differs"
printf '%s\n' 'line 2: longer than 16777216 bytes' >"$work/expected_err"
cmp -s "$work/expected_err" "$work/err" || fail "long lines: standard error was: $(head -c 300 "$work/err")"

: >"$work/in"
read_log
[ "$status" -eq 0 ] && [ ! -s "$work/out" ] && [ ! -s "$work/err" ] || fail "empty input"

# A closed standard input is a failed read, not an empty input.
"$reader" <&- >"$work/out" 2>"$work/err"
status=$?
printf '%s\n' 'standard input: read failed' >"$work/expected_err"
[ "$status" -eq 1 ] || fail "closed standard input: exit status $status, expected 1"
cmp -s "$work/expected_err" "$work/err" ||
  fail "closed standard input: standard error was: $(cat "$work/err")"
[ -s "$work/out" ] && fail "closed standard input: output: $(cat "$work/out")"

# Standard output that cannot be written ends the reader with status 2, the reason after the
# reports of the lines read so far, whatever those lines were.
printf '%s\n' "$good1" '{"timestamp":1}' "$good1" >"$work/in"
cannot_write() {
  local what=$1 reason=$2 redirection=$3
  eval '"$reader" <"$work/in" 2>"$work/err"' "$redirection"
  status=$?
  [ "$status" -eq 2 ] || fail "$what: exit status $status, expected 2"
  printf '%s\n' 'line 2: processes: missing' "standard output: $reason" >"$work/expected_err"
  cmp -s "$work/expected_err" "$work/err" || fail "$what: standard error was: $(cat "$work/err")"
}
if [ -w /dev/full ]; then
  cannot_write "full device" "No space left on device" '>/dev/full'
fi
cannot_write "closed standard output" "Bad file descriptor" '>&-'
# A limit on the size of files (1 KiB, less than the output) fails the write as a full device
# does, rather than ending the reader by SIGXFSZ.
yes "$good1" | head -n 100 >"$work/big_in"
(ulimit -f 1 && "$reader" <"$work/big_in" >"$work/limited" 2>"$work/err")
status=$?
[ "$status" -eq 2 ] || fail "file size limit: exit status $status, expected 2"
printf '%s\n' 'standard output: File too large' >"$work/expected_err"
cmp -s "$work/expected_err" "$work/err" || fail "file size limit: standard error was: $(cat "$work/err")"
cannot_write "read-only standard output" "Bad file descriptor" '1</dev/null'
# With nothing to write, nothing fails.
"$reader" </dev/null >&- 2>"$work/err"
status=$?
[ "$status" -eq 0 ] && [ ! -s "$work/err" ] || fail "closed standard output, empty input: $status"

# A reader of standard output that goes away ends it quietly, with the status of the lines read
# until then. The output is larger than a pipe holds, so writes meet the closed pipe.
for first in good bad; do
  if [ "$first" = good ]; then line=$good1 expected=0; else line='{"timestamp":1}' expected=1; fi
  { printf '%s\n' "$line"; yes "$good1" | head -n 20000; } >"$work/in"
  { "$reader" <"$work/in" 2>"$work/err"; echo $? >"$work/status"; } | head -c 1 >/dev/null
  status=$(cat "$work/status")
  [ "$status" -eq "$expected" ] || fail "reader gone, $first first line: exit status $status"
  if [ "$first" = good ]; then : >"$work/expected_err"; else
    printf '%s\n' 'line 1: processes: missing' >"$work/expected_err"
  fi
  cmp -s "$work/expected_err" "$work/err" ||
    fail "reader gone, $first first line: standard error was: $(cat "$work/err")"
done

# Runs the reader with the arguments given and a standard input that stays open and silent, as a
# terminal's does; a reader still running after 5 s is stopped (status 143). The writer that holds
# the input open is stopped too, so that nothing outlives the test. Leaves $work/out, $work/err
# and $status.
read_with_open_input() {
  rm -f "$work/open"
  mkfifo "$work/open"
  sleep 30 >"$work/open" &
  local writer=$! ticks=0
  "$reader" "$@" <"$work/open" >"$work/out" 2>"$work/err" &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null && [ "$ticks" -lt 100 ]; do
    sleep 0.05
    ticks=$((ticks + 1))
  done
  kill "$pid" 2>/dev/null
  wait "$pid"
  status=$?
  kill "$writer" 2>/dev/null
  wait "$writer" 2>/dev/null
}

# --help and --version answer at once without reading standard input, which stays open here.
for option in --help --version; do
  read_with_open_input "$option"
  [ "$status" -eq 0 ] || fail "$option: exit status $status, expected 0"
  [ -s "$work/err" ] && fail "$option: standard error: $(cat "$work/err")"
done
"$reader" --help >"$work/out" 2>&1
head -n 1 "$work/out" | grep -qx 'usage: audiosnap-read \[--changes\]' ||
  fail "--help: first line was: $(head -n 1 "$work/out")"
grep -q -- '--changes' "$work/out" && grep -q 'audiosnap-read(1)' "$work/out" ||
  fail "--help does not tell --changes or the manual page"
[ "$("$reader" --version)" = "audiosnap-read $(sed -n 's/^project(audiosnap VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")" ] ||
  fail "--version gave: $("$reader" --version)"
if [ -w /dev/full ]; then
  "$reader" --help >/dev/full 2>"$work/err"
  status=$?
  [ "$status" -eq 2 ] || fail "--help on a full device: exit status $status, expected 2"
  printf '%s\n' 'standard output: No space left on device' >"$work/expected_err"
  cmp -s "$work/expected_err" "$work/err" || fail "--help on a full device: $(cat "$work/err")"
fi

# Anything else on the command line is refused before any input is read, with status 64; the
# tool's own --once is no option of the reader.
for arguments in "--bogus" "--changes -x" "--once" "call.log" "--help --changes=1" "-"; do
  # shellcheck disable=SC2086
  read_with_open_input $arguments
  [ "$status" -eq 64 ] || fail "$arguments: exit status $status, expected 64"
  [ -s "$work/out" ] && fail "$arguments: standard output: $(cat "$work/out")"
  case $arguments in
    --bogus) printf '%s\n' 'audiosnap-read: unknown option: --bogus' \
      'usage: audiosnap-read [--changes] | --help | --version' >"$work/expected_err"
      cmp -s "$work/expected_err" "$work/err" || fail "--bogus: standard error was: $(cat "$work/err")" ;;
    call.log) grep -qx 'audiosnap-read: unexpected argument: call.log' "$work/err" ||
      fail "call.log: standard error was: $(cat "$work/err")" ;;
  esac
done

# --changes over the tool's own line: each process it lists appears, nothing else is said.
"$tool" --once >"$work/in" || fail "audiosnap --once exited with $?"
"$reader" --changes <"$work/in" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] && [ ! -s "$work/err" ] || fail "--changes of the tool's line: $status $(cat "$work/err")"
processes=$(grep -o '"pid":' "$work/in" | wc -l)
[ "$(grep -c '"changes":\[\("started",\)\?"appeared"\]}$' "$work/out")" -eq "$processes" ] &&
  [ "$(wc -l <"$work/out")" -eq "$processes" ] || fail "--changes of the tool's line: $(cat "$work/out")"

[ "$failures" -eq 0 ] && echo "all passed"
exit $((failures > 0))
