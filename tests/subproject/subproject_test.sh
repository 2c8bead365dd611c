#!/usr/bin/env bash
# Configures a host project that takes audiosnap in with add_subdirectory, as a host's build
# does: audiosnap's tests are not built there unless the host asks for them, and a build of
# audiosnap itself builds them by default.
# Usage: subproject_test.sh <c++ compiler>
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
cached() {
  sed -n "s/^$2:BOOL=//p" "$1/CMakeCache.txt"
}

mkdir "$work/host"
cat >"$work/host/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(host LANGUAGES CXX)
enable_testing()
add_subdirectory("$source_dir" audiosnap)
CMAKE
cmake -S "$work/host" -B "$work/as-subproject" -DCMAKE_CXX_COMPILER="$1" >/dev/null
[ "$(cached "$work/as-subproject" AUDIOSNAP_BUILD_TESTS)" = OFF ] ||
  fail "a host's build of audiosnap builds its tests"
[ ! -e "$work/as-subproject/audiosnap/tests" ] || fail "a host's build configured audiosnap's tests"
tests=$(ctest --test-dir "$work/as-subproject" -N | sed -n 's/^Total Tests: //p')
[ "$tests" = 0 ] || fail "a host's build registers $tests of audiosnap's tests"

cmake -S "$work/host" -B "$work/asked" -DCMAKE_CXX_COMPILER="$1" -DAUDIOSNAP_BUILD_TESTS=ON \
  >/dev/null
[ -d "$work/asked/audiosnap/tests" ] || fail "a host that asks for audiosnap's tests has none"

# audiosnap on its own, configured only as far as the option's default.
cmake -S "$source_dir" -B "$work/top-level" -DCMAKE_CXX_COMPILER="$1" >/dev/null
[ "$(cached "$work/top-level" AUDIOSNAP_BUILD_TESTS)" = ON ] ||
  fail "audiosnap built on its own does not build its tests by default"
echo "audiosnap's tests: built on its own, not in a host's build unless asked"
