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

folimo_jobs() {
  local n
  n=$(nproc 2>/dev/null || echo 2)
  [ "$n" -gt 8 ] && n=8
  echo "$n"
}

# folimo_build <Release|Debug> [extra cmake args...]; sets FOLIMO_BUILD_DIR
folimo_build() {
  local type="$1"; shift
  FOLIMO_BUILD_DIR="$FOLIMO_SRC/build/$(echo "$type" | tr '[:upper:]' '[:lower:]')"
  cmake -S "$FOLIMO_SRC" -B "$FOLIMO_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@"
  cmake --build "$FOLIMO_BUILD_DIR" -j "$(folimo_jobs)"
}
