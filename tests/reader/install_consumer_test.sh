#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds and runs a host project against it.
# Usage: install_consumer_test.sh <build dir> <consumer source dir> <c++ compiler> [<c++ flags>
#        [<linker flags>]]: the flags the build used, so that a sanitized build links too.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$1" --prefix "$work/prefix" >/dev/null
cmake -S "$2" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_CXX_COMPILER="$3" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="${4:-}" -DCMAKE_EXE_LINKER_FLAGS="${5:-}" >/dev/null
cmake --build "$work/build" >/dev/null
# Nothing but the records library and its headers is installed.
unexpected=$(cd "$work/prefix" && find . -type f ! -path './include/audiosnap/records/*.h' \
  ! -path './lib*/libaudiosnap_records.a' ! -path './lib*/cmake/audiosnap/*')
[ -z "$unexpected" ] || { echo "installed more than the records library: $unexpected"; exit 1; }
"$work/build/host"
