#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks that the installed library exports what its
# installed headers declare with TAMSEL_EXPORT and nothing else, and builds a client against it
# both ways a consumer would: pkg-config, and CMake's find_package. Each client must run and trace
# its record. The installed tools must start from the prefix with no environment at all (no
# LD_LIBRARY_PATH).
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
# The library finds the installed reporting-service plugin beside it with no setting.
readelf -d "$libdir/libtamseltrace.so.1" | grep -E 'RUNPATH.*\[\$ORIGIN\]'
# The reporting-service plugin sits beside the library and finds it through its own RUNPATH.
test -e "$libdir/libHalvane.so.1"
readelf -d "$libdir/libHalvane.so.1" | grep -q 'RUNPATH.*\[\$ORIGIN\]'
ldd "$libdir/libHalvane.so.1" | grep -q "libtamseltrace.so.1 => ${libdir%/}/libtamseltrace.so.1"

# Exports: exactly the declarations of the installed headers (cmake/public-exports.sh): each C
# name as it is, each function of namespace tamsel with any signature, each public class's
# members and type information, and the version node. No test seam, no internal helper.
exports=$(nm -DC --defined-only "$libdir/libtamseltrace.so.1" | awk '{ $1 = ""; $2 = ""; sub(/^ +/, ""); sub(/@+TAMSELTRACE_1$/, ""); print }')
declarations=$("$(dirname "$0")/../../cmake/public-exports.sh" "$prefix/include/tamsel")
join() { paste -sd '|' -; }
c_names=$(awk '$1 == "c" { print $2 }' <<<"$declarations" | join)
cxx_names=$(awk '$1 == "cxx" { print $2 }' <<<"$declarations" | join)
classes=$(awk '$1 == "class" { print $2 }' <<<"$declarations" | join)
public="^(($c_names|TAMSELTRACE_1)\$|tamsel::($cxx_names)[(]|((typeinfo|typeinfo name|vtable) for )?tamsel::($classes)(::|\$))"
if outside=$(grep -v -E "$public" <<<"$exports"); then
  echo "exported outside the public API:"
  echo "$outside"
  exit 1
fi
# Every declared function and variable is exported (a class may be all inline).
while read -r kind name; do
  case $kind in
    c) grep -qx "$name" <<<"$exports" ;;
    cxx) grep -q "^tamsel::$name(" <<<"$exports" ;;
  esac || { echo "declared but not exported: $kind $name"; exit 1; }
done <<<"$declarations"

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

# The installed tools, with an empty environment: the RUNPATH alone finds the installed library.
for tool in tamsel-defaults tamsel-callsim tamsel-log tamsel-report; do
  readelf -d "$prefix/bin/$tool" | grep 'RUNPATH.*\$ORIGIN/' >/dev/null
  env -i "$prefix/bin/$tool" --help | grep "^usage: $tool" >/dev/null
done
env -i "$prefix/bin/tamsel-callsim" --trace-only 2>&1 | grep -E 'ERROR, \[Net\],"link lost'
# The installed reader reads what the installed demo wrote.
mkdir "$work/files"
env -i "$prefix/bin/tamsel-callsim" --trace-only --dir "$work/files" >/dev/null 2>&1
env -i "$prefix/bin/tamsel-log" --json "$work/files/callsim-trace.csv" "$work/files/callsim-trace.json" \
  | grep -c '"module":"Net"' | grep -x 2 >/dev/null
# The installed demo finds the installed reporting service beside the library, and the installed
# viewer reads the call it spooled. AddressSanitizer's dlopen interceptor hides the library's
# RUNPATH from the loader, so a sanitized build names the folder.
service_path=()
[ -z "$sanitize_flags" ] || service_path=(LD_LIBRARY_PATH="$libdir")
env -i TMPDIR="$work" "${service_path[@]}" "$prefix/bin/tamsel-callsim" --call-only --length 60 --spool "$work/spool" >/dev/null
env -i "$prefix/bin/tamsel-report" list "$work/spool" | grep -E ' 4101 +tamsel-callsim +7 .* finished$' >/dev/null
env -i "$prefix/bin/tamsel-report" show 4101 "$work/spool" | grep '^Call summary' >/dev/null
