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
# Only the public headers are installed, so each must compile on its own from the prefix: one
# that includes a header left in the source tree fails here.
for header in "$prefix"/include/audiosnap/records/*.h; do
  name=records/$(basename "$header")
  echo "#include <$name>" | "$3" -std=c++20 ${4:-} -fsyntax-only -x c++ \
    -I"$prefix/include/audiosnap" - || fail "$name does not compile on its own from the prefix"
done

# The installed tools run from there: one poll, read back by the installed reader.
line=$("$prefix/bin/audiosnap" --once | "$prefix/bin/audiosnap-read") ||
  fail "installed audiosnap --once | audiosnap-read failed"
[[ "$line" == '{"timestamp":'*'"processes":['* ]] || fail "installed tools gave: $line"

# Staging puts the very same tree under DESTDIR and nothing outside it.
DESTDIR="$work/stage" cmake --install "$1" --prefix /opt/audiosnap >/dev/null
[ "$(cd "$work/stage" && ls -A)" = opt ] || fail "staging wrote outside DESTDIR/opt"
[ "$(files_under "$work/stage/opt/audiosnap")" = "$(files_under "$prefix")" ] ||
  fail "the staged tree differs from the prefix install"

cmake -S "$2" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$3" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="${4:-}" -DCMAKE_EXE_LINKER_FLAGS="${5:-}" \
  -DCMAKE_SHARED_LINKER_FLAGS="${5:-}" >/dev/null
cmake --build "$work/build" >/dev/null || fail "the host project does not build against the prefix"
# The shared library holds the records' code it uses, not a reference to a library not there.
# Mach-O names C symbols with a leading underscore; its nm lists the exported ones with -g -U.
if [ "$(uname -s)" = Darwin ]; then
  exported=$(nm -g -U "$work/build/libchanges_plugin.dylib") && symbol=_changes_between
else
  exported=$(nm -D --defined-only "$work/build/libchanges_plugin.so") && symbol=changes_between
fi || fail "the shared library is not there"
grep -q " T $symbol\$" <<<"$exported" || fail "the shared library does not export its function"
"$work/build/host"
