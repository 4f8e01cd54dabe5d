#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks that the installed library exports its public
# API and nothing else, and builds a client against it both ways a consumer would: pkg-config, and
# CMake's find_package. Each client must run and trace its record.
set -euo pipefail
build_dir=$1
source_dir=$2
sanitize_flags=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir=$(ls -d "$prefix"/lib*/ | head -n 1)
test -e "$libdir/libtamseltrace.so.1"

# Exports: the C entry points and globals of the installed headers, the public classes' members
# and type information, and the version node. No test seam, no internal helper.
exports=$(nm -DC --defined-only "$libdir/libtamseltrace.so.1" | awk '{ $1 = ""; $2 = ""; sub(/^ +/, ""); sub(/@+TAMSELTRACE_1$/, ""); print }')
classes='CallSegment|KxHistogram|KxAggregator|KxAggregatorDelegate|PropertyValue|PropertyDictionary|MutablePropertyDictionary|SerialQueue|TimingCollection|TimingInstance|ZebsLinkingSingleton|ZebsDLHandleWrapper'
public="^(QzTrace|gQzTrace|KxFenwar|YxLog|(OpenZebsPerformanceHandle|WexaMulcSubmitLinkStatusMetric|WexaVantleSubmitMetric|ZebsSubmitWexaMetricsFromTessd|TAMSELTRACE_1)\$|((typeinfo|typeinfo name|vtable) for )?tamsel::($classes)(::|\$)|tamsel::reportingGetDefaults[(])"
if outside=$(grep -v -E "$public" <<<"$exports"); then
  echo "exported outside the public API:"
  echo "$outside"
  exit 1
fi
for symbol in QzTracePrint_ gQzTraceErrorLogLevel KxFenwarLog YxLog OpenZebsPerformanceHandle; do
  grep -qx "$symbol" <<<"$exports" || { echo "missing export: $symbol"; exit 1; }
done

expect='ERROR, \[Consumer\],"installed library works: 42"'

# pkg-config
PKG_CONFIG_PATH=$libdir/pkgconfig cc $sanitize_flags "$source_dir/main.c" -o "$work/with-pkg-config" \
  $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs tamseltrace) -Wl,-rpath,"$libdir"
"$work/with-pkg-config" | grep -E "$expect"

# find_package
cmake -S "$source_dir" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$sanitize_flags" -DCMAKE_EXE_LINKER_FLAGS="$sanitize_flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer" | grep -E "$expect"
