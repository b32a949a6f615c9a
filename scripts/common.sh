#!/usr/bin/env bash
# Shared set-up of scripts/run and scripts/test: installs missing Debian packages,
# then configures and builds into build/<type>.
set -euo pipefail

FOLIMO_SRC="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

folimo_install_packages() {
  local wanted=() missing=() p
  mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$FOLIMO_SRC/scripts/packages.txt")
  for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The processors to use, at most 8; FOLIMO_JOBS sets another number (a shared machine).
folimo_jobs() {
  local n
  if [ -n "${FOLIMO_JOBS:-}" ]; then
    echo "$FOLIMO_JOBS"
    return
  fi
  n=$(nproc 2>/dev/null || echo 2)
  [ "$n" -gt 8 ] && n=8
  echo "$n"
}

# folimo_build_in <folder> <build type> [extra cmake args...]: configures and builds into
# build/<folder>; sets FOLIMO_BUILD_DIR
folimo_build_in() {
  local folder="$1" type="$2"; shift 2
  FOLIMO_BUILD_DIR="$FOLIMO_SRC/build/$folder"
  cmake -S "$FOLIMO_SRC" -B "$FOLIMO_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@"
  cmake --build "$FOLIMO_BUILD_DIR" -j "$(folimo_jobs)"
}

# folimo_build <Release|Debug> [extra cmake args...]: into build/<type>; sets FOLIMO_BUILD_DIR
folimo_build() {
  local type="$1"; shift
  folimo_build_in "$(echo "$type" | tr '[:upper:]' '[:lower:]')" "$type" "$@"
}
