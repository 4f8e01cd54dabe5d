#!/usr/bin/env bash
# Checks the Debian packages one goal needs; installs the missing ones when run as root, otherwise
# prints the one command that does.
#   deps.sh demo    the library, the plugins and the tools (also what make install needs)
#   deps.sh test    demo, plus the test frameworks and the peers the tests run (also make tsan)
#   deps.sh bench   test, plus Google Benchmark and the libraries measured beside the trace
#   deps.sh fuzz    demo, plus clang and its libFuzzer runtime
#   deps.sh all     everything (the default)
set -euo pipefail

demo=(cmake ninja-build g++ pkg-config make libsystemd-dev nlohmann-json3-dev libcurl4-openssl-dev)
test=("${demo[@]}" binutils libgtest-dev libgmock-dev systemd locales rsyslog logrotate python3 chromium jq libpng-dev)
bench=("${test[@]}" libbenchmark-dev libasio-dev libspdlog-dev libgoogle-glog-dev)
fuzz=("${demo[@]}" clang libclang-rt-14-dev)

goal=${1:-all}
case "$goal" in
  demo) packages=("${demo[@]}") ;;
  test) packages=("${test[@]}") ;;
  bench) packages=("${bench[@]}") ;;
  fuzz) packages=("${fuzz[@]}") ;;
  all) packages=("${bench[@]}" clang libclang-rt-14-dev) ;;
  *) echo "usage: deps.sh [demo|test|bench|fuzz|all]" >&2; exit 2 ;;
esac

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
  echo "deps: missing Debian packages for '$goal'. Run:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
