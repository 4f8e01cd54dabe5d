#!/usr/bin/env bash
# Checks the Debian packages the build, the tests and the benchmarks need; installs the missing
# ones when run as root, otherwise prints the one command that does.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config make
  binutils
  libgtest-dev libgmock-dev libbenchmark-dev
  libsystemd-dev systemd locales
  nlohmann-json3-dev
  libasio-dev libspdlog-dev libgoogle-glog-dev
  clang libclang-rt-14-dev
  rsyslog
  logrotate
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "deps: missing Debian packages. Run:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
