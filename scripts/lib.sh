# shellcheck shell=bash
# What the scripts in this directory share; each sources it first. It moves to the repository's
# root and defines:
#
#   say TEXT...              one line on standard error, after the script's name
#   project_version          prints the version of project() in CMakeLists.txt
#   configure DIR OPTION...  configures the build tree DIR with CMake and the options given, every
#                            time: a tree configured before gets them too. A new tree uses Ninja
#                            when it is installed; a tree keeps the generator it was made with.
#   install_packages NAME... installs with apt-get those of the named Debian packages that are
#                            not installed (with sudo unless root; for another user without sudo
#                            it says to run scripts/setup as root and fails), waiting up to
#                            APT_LOCK_TIMEOUT seconds (600) for another apt or dpkg to finish
#
# scripts/setup holds the lists of packages that the scripts install.

cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit
script_name="scripts/$(basename "$0")"

say() {
  echo "$script_name: $*" >&2
}

project_version() {
  local version
  version=$(sed -n 's/^project(audiosnap VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
  [ -n "$version" ] || { say "no version in project() of CMakeLists.txt"; return 1; }
  echo "$version"
}

configure() {
  local dir=$1
  shift
  local generator=()
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
  fi
  # CMake's progress goes nowhere; its warnings and errors reach standard error.
  cmake -S . -B "$dir" "${generator[@]}" "$@" >/dev/null
}

install_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if ! command -v apt-get >/dev/null || ! command -v dpkg-query >/dev/null; then
    say "this is no Debian system (no apt-get): install ${missing[*]} or their equivalents"
    return 1
  fi
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      say "apt-get must install ${missing[*]}, which needs root, and there is no sudo:" \
        "run scripts/setup as root, or install them"
      return 1
    fi
    sudo=(sudo)
  fi
  local lock=(-o "DPkg::Lock::Timeout=${APT_LOCK_TIMEOUT:-600}")
  say "installing from Debian's archive: ${missing[*]}"
  "${sudo[@]}" apt-get "${lock[@]}" update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${lock[@]}" install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
}
