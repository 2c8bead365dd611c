#!/usr/bin/env bash
# Installs the build into a scratch prefix, checks the installed tree (the tools, their manual
# pages, the records library and its package), stages the same install under DESTDIR, and builds
# and runs a host project against the prefix.
# Usage: install_consumer_test.sh <build dir> <consumer source dir> <c++ compiler> [<c++ flags>
#        [<linker flags>]]: the flags the build used, so that a sanitized build links too.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

files_under() {
  (cd "$1" && find . ! -type d | sort)
}

cmake --install "$1" --prefix "$work/prefix" >/dev/null
prefix=$work/prefix

# Everything installed is one of these, in the GNU layout.
unexpected=$(files_under "$prefix" | grep -v -x -E '\./bin/audiosnap(-read)?' |
  grep -v -x -E '\./share/man/man1/audiosnap(-read)?\.1' |
  grep -v -x -E '\./include/audiosnap/records/[a-z0-9_]+\.h' |
  grep -v -x -E '\./lib[a-z0-9_/-]*/libaudiosnap_records\.a' |
  grep -v -x -E '\./lib[a-z0-9_/-]*/cmake/audiosnap/[A-Za-z-]+(-release)?\.cmake' || true)
[ -z "$unexpected" ] || fail "installed beyond the tools and the records library: $unexpected"
for tool in audiosnap audiosnap-read; do
  [ -x "$prefix/bin/$tool" ] || fail "bin/$tool is not an installed executable"
  cmp -s "$source_dir/man/$tool.1" "$prefix/share/man/man1/$tool.1" ||
    fail "share/man/man1/$tool.1 is not the manual page of the repository"
done
# The headers are what a host includes and what those include, nothing of the JSON reader or
# writer inside the library.
headers=$(cd "$prefix/include/audiosnap/records" && ls | tr '\n' ' ')
[ "$headers" = "coding_keys.h process_snapshot.h read_error.h short_text.h snapshot.h snapshot_changes.h snapshot_reader.h " ] ||
  fail "installed headers: $headers"
# Hosts include <audiosnap/records/...> from the include root that the package exports, and only
# the public headers are installed: each must compile on its own in that form, so one that
# includes a header left in the source tree, or names a sibling by another path, fails here.
grep -q -x '  INTERFACE_INCLUDE_DIRECTORIES "${_IMPORT_PREFIX}/include"' \
  "$prefix"/lib*/cmake/audiosnap/audiosnapTargets.cmake ||
  fail "the package's include directory is not the prefix's include/"
for header in "$prefix"/include/audiosnap/records/*.h; do
  name=audiosnap/records/$(basename "$header")
  echo "#include <$name>" | "$3" -std=c++20 ${4:-} -fsyntax-only -x c++ \
    -I"$prefix/include" - || fail "$name does not compile on its own from the prefix"
done
# The library's own symbols are hidden, so that a shared object that links it exports none of them.
if [ "$(uname -s)" != Darwin ]; then
  visible=$(readelf -s -W "$prefix"/lib*/libaudiosnap_records.a |
    awk '$7 != "UND" && $5 != "LOCAL" && $6 != "HIDDEN" && $8 ~ /9audiosnap/ { print $8 }')
  [ -z "$visible" ] || fail "the records library defines visible symbols: $visible"
fi

# The installed tools run from there: one poll, read back by the installed reader.
line=$("$prefix/bin/audiosnap" --once | "$prefix/bin/audiosnap-read") ||
  fail "installed audiosnap --once | audiosnap-read failed"
[[ "$line" == '{"timestamp":'*'"processes":['* ]] || fail "installed tools gave: $line"

# Staging puts the very same tree under DESTDIR and nothing outside it.
DESTDIR="$work/stage" cmake --install "$1" --prefix /opt/audiosnap >/dev/null
[ "$(cd "$work/stage" && ls -A)" = opt ] || fail "staging wrote outside DESTDIR/opt"
[ "$(files_under "$work/stage/opt/audiosnap")" = "$(files_under "$prefix")" ] ||
  fail "the staged tree differs from the prefix install"

# The Nth block (from 1) indented as code in the section of README.md headed $1, on standard
# output: README's host examples, run as they stand there.
readme_block() {
  awk -v section="## $1" -v want="$2" '
    /^## / { inside = ($0 == section); next }
    !inside { next }
    /^    / { if (!open) { count++; open = 1 } if (count == want) { printf "%s", blanks; print substr($0, 5) } blanks = ""; next }
    /^$/ { if (open && count == want) blanks = blanks "\n"; next }
    { open = 0; blanks = "" }' "$source_dir/README.md"
}
mkdir "$work/readme"
readme_block "Reading lines back" 1 >"$work/readme/CMakeLists.txt"
readme_block "Reading lines back" 2 >"$work/readme/host.cpp"
grep -q 'find_package(audiosnap' "$work/readme/CMakeLists.txt" && grep -q 'int main' "$work/readme/host.cpp" ||
  fail "README's host project is not the first two code blocks of Reading lines back"

# Each host project against the prefix: the consumer's executable and shared library, README's.
for project in "$2" "$work/readme"; do
  build=$work/build-$(basename "$project")
  cmake -S "$project" -B "$build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$3" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="${4:-}" -DCMAKE_EXE_LINKER_FLAGS="${5:-}" \
    -DCMAKE_SHARED_LINKER_FLAGS="${5:-}" >/dev/null
  cmake --build "$build" >/dev/null || fail "the host project $(basename "$project") does not build against the prefix"
done
plugin=$work/build-$(basename "$2")/libchanges_plugin
# The shared library holds the records' code it uses, not a reference to a library not there, and
# exports its own function alone: none of the records library's symbols (mangled, they name the
# namespace as 9audiosnap). Mach-O names C symbols with a leading underscore; its nm lists the
# exported ones with -g -U.
if [ "$(uname -s)" = Darwin ]; then
  exported=$(nm -g -U "$plugin.dylib") && symbol=_changes_between
else
  exported=$(nm -D --defined-only "$plugin.so") && symbol=changes_between
fi || fail "the shared library is not there"
grep -q " T $symbol\$" <<<"$exported" || fail "the shared library does not export its function"
records_exported=$(grep 9audiosnap <<<"$exported" || true)
[ -z "$records_exported" ] || fail "the shared library exports the records library's symbols: $records_exported"
"$work/build-$(basename "$2")/host"

# README's host reads a stream with a recorder that starts, a bad line and the recorder gone.
printf '%s\n' \
  '{"timestamp":1,"processes":[{"pid":612,"bundleId":"example.meeting.AudioAgent","owningBundleId":"example.meeting.App","isRunningInput":true},{"pid":388,"bundleId":"example.player.App","isRunningInput":false}]}' \
  '{"timestamp":2,"processes":[{"bundleId":"x","isRunningInput":true}]}' \
  '{"timestamp":3,"processes":[{"pid":388,"bundleId":"example.player.App","isRunningInput":false}]}' \
  >"$work/stream"
"$work/build-readme/host" <"$work/stream" >"$work/readme.out" 2>"$work/readme.err" ||
  fail "README's host failed"
printf '%s\n' 'on air: example.meeting.App' 'off air: example.meeting.App' >"$work/expected"
cmp -s "$work/expected" "$work/readme.out" || fail "README's host wrote: $(cat "$work/readme.out")"
[ "$(cat "$work/readme.err")" = "processes[0].pid: missing" ] ||
  fail "README's host reported: $(cat "$work/readme.err")"

# README's shell host, with the installed audiosnap-read and a stand-in for the tool that writes
# the same stream with quotation marks and a backslash in a name, which it must decode.
readme_block "Changes instead of snapshots" 1 >"$work/shell_host.sh"
grep -q 'audiosnap-read --changes' "$work/shell_host.sh" ||
  fail "README's shell host is not the first code block of Changes instead of snapshots"
if command -v jq >/dev/null; then
  sed -e 's/example\.meeting\.App/Sp\\"a\\\\ce/g' "$work/stream" >"$work/quoted_stream"
  PATH="$prefix/bin:$PATH" STREAM="$work/quoted_stream" \
    bash -c 'audiosnap() { cat "$STREAM"; }; . "$0"' "$work/shell_host.sh" >"$work/shell.out" \
    2>/dev/null || true
  printf '%s\n' 'on air: Sp"a\ce' 'off air: Sp"a\ce' >"$work/expected"
  cmp -s "$work/expected" "$work/shell.out" || fail "README's shell host wrote: $(cat "$work/shell.out")"
elif [ "$(uname -s)" != Darwin ]; then
  fail "jq is missing (scripts/setup test installs it): README's shell host is not checked"
fi
