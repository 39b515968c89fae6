#!/usr/bin/env bash
# Installs what the build needs (Debian 12, apt-get), then configures and builds.
#   ./setup.sh            release build in build/
#   ./setup.sh asan       address + undefined sanitizer build in build-asan/
set -euo pipefail
cd "$(dirname "$0")"

pkgs=(g++ cmake ninja-build pkg-config libimath-dev libgtest-dev libbenchmark-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

config=${1:-release}
case "$config" in
  release) dir=build; flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan)    dir=build-asan; flags=(-DCMAKE_BUILD_TYPE=Release -DQOM_SANITIZE=ON) ;;
  *) echo "setup: unknown configuration '$config' (release or asan)" >&2; exit 2 ;;
esac

# Configure when the folder is new or was configured with other options.
stamp="$dir/.qom-options"
if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "${flags[*]}" ]; then
  cmake -S . -B "$dir" -G Ninja "${flags[@]}"
  echo "${flags[*]}" > "$stamp"
fi
cmake --build "$dir"
