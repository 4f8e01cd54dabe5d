#!/usr/bin/env bash
# Prints the public API that the headers under <include-dir> declare with TAMSEL_EXPORT, one
# declaration a line: "c <name>" (inside TAMSEL_EXTERN_C_BEGIN/END), "cxx <name>" (a function of
# namespace tamsel) or "class <name>". The release library's version script is generated from it,
# and the install check compares the installed library's exports with it: one rule for both.
set -euo pipefail
include_dir=$1
find "$include_dir" -name '*.h' | LC_ALL=C sort | while read -r header; do
  awk -v header="$header" '
    /^[ \t]*#/ || /^[ \t]*(\/\/|\/?\*)/ { next }
    /TAMSEL_EXTERN_C_BEGIN/ { c = 1; next }
    /TAMSEL_EXTERN_C_END/ { c = 0; next }
    /class TAMSEL_EXPORT [A-Za-z_]/ {
      match($0, /class TAMSEL_EXPORT [A-Za-z_][A-Za-z_0-9]*/)
      print "class " substr($0, RSTART + 20, RLENGTH - 20)
      next
    }
    /TAMSEL_EXPORT/ {
      # The declared name is the identifier before the first "(" (a function) or ";" (a variable).
      if (!match($0, /[A-Za-z_][A-Za-z_0-9]*[ \t]*[(;]/)) {
        print header ": cannot read the declared name in: " $0 > "/dev/stderr"
        exit 1
      }
      name = substr($0, RSTART, RLENGTH - 1)
      sub(/[ \t]+$/, "", name)
      print (c ? "c " : "cxx ") name
    }
  ' "$header"
done
