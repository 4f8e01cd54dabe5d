#!/usr/bin/env bash
# Compiles and runs one example of README.md and compares what it prints with the README.
#
# An example is a fenced source block whose info string is "cpp readme-example=<name>" (or "c ..."),
# followed somewhere by a "console readme-example=<name>" block: its "$ " lines are run in order in
# an empty folder holding the compiled ./<name>, with HOME there and the build's tools on PATH;
# every other line is the expected output (standard output and standard error together).
# Times differ from run to run, so times of day and epoch seconds are compared as placeholders. The
# trace's two start-up records are queued by the first trace call, before that call sets a stream,
# and reach the stream only when the trace queue writes them after it: they are left out of the
# comparison.
set -euo pipefail
readme=$1 name=$2 cxx=$3 cc=$4 include_dir=$5 lib_dir=$6 tools_path=$7 flags=${8:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# block <language-regex>: the lines of the example's block in that language.
block() {
  awk -v lang="$1" -v name="$name" '
    inside && /^```[[:space:]]*$/ { exit }
    inside { print; next }
    $0 ~ "^```(" lang ") readme-example=" name "$" { inside = 1 }
  ' "$readme"
}

language=$(grep -m1 -oE "^\`\`\`(cpp|c) readme-example=$name\$" "$readme" | sed -E 's/^```([a-z]+) .*/\1/')
[ -n "$language" ] || { echo "no source block readme-example=$name in $readme" >&2; exit 1; }
source=$name.$language
block 'cpp|c' >"$work/$source"
if [ "$language" = cpp ]; then compiler=$cxx; std=-std=c++20; else compiler=$cc; std=-std=c11; fi
# shellcheck disable=SC2086  # the flags are a list
# Compiled from inside the folder, so records show the file name as the README's command gives it.
(cd "$work" && "$compiler" $std $flags -Wall -Werror "$source" -I"$include_dir" -L"$lib_dir" -ltamseltrace \
  -Wl,-rpath,"$lib_dir" -o "$name")

session=$(block console)
[ -n "$session" ] || { echo "no console block readme-example=$name in $readme" >&2; exit 1; }
expected=$work/expected
actual=$work/actual
grep -v '^\$ ' <<<"$session" >"$expected" || true
: >"$actual"
while IFS= read -r command; do
  (cd "$work" && env -i HOME="$work" PATH="$tools_path:/usr/bin:/bin" LANG=C.UTF-8 TZ=UTC \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
    bash -o pipefail -c "$command") >>"$actual" 2>&1 || { echo "failed: $command" >&2; cat "$actual" >&2; exit 1; }
done < <(sed -n 's/^\$ //p' <<<"$session")

mask() {
  grep -vE 'logging-started|gQzTraceErrorLogLevel initialized to' "$1" | sed -E -e 's/[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}/HH:MM:SS.uuuuuu/g' \
    -e 's/"tv_sec": [0-9]+/"tv_sec": S/g' -e 's/"tv_nsec": [0-9]+/"tv_nsec": N/g' \
    -e 's/"seconds":[0-9]+/"seconds":S/g' -e 's/"microseconds":[0-9]+/"microseconds":U/g' \
    -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T/YYYY-MM-DDT/g'
}
if ! diff -u <(mask "$expected") <(mask "$actual"); then
  echo "README example '$name' prints something else than the README shows (diff above: - README, + actual)" >&2
  exit 1
fi
