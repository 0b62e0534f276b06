#!/usr/bin/env bash
# No function or variable of the programs' own objects is weak: a weak
# definition yields silently to any other definition of the same name, so a
# leftover placeholder or a wrong declaration would link without a word.
# Inline functions and template instances are weak as well, but the compiler
# puts each in a COMDAT group of its own; only weak symbols outside such
# groups are reported.
#   no_weak.sh READELF CXXFILT OBJECT...
set -uo pipefail
readelf=${1:?usage: no_weak.sh READELF CXXFILT OBJECT...}
cxxfilt=${2:?usage: no_weak.sh READELF CXXFILT OBJECT...}
shift 2
[ $# -gt 0 ] || { echo "no_weak: no objects given" >&2; exit 1; }

found=
for obj in "$@"; do
  groups=$("$readelf" -gW "$obj") || { echo "no_weak: $readelf -g failed on $obj" >&2; exit 1; }
  syms=$("$readelf" -sW "$obj") || { echo "no_weak: $readelf -s failed on $obj" >&2; exit 1; }
  # Section indices that belong to a group ("   [  214]   .text._Z..." lines).
  in_group=" $(printf '%s\n' "$groups" | sed -n 's/^ *\[ *\([0-9][0-9]*\)\] .*/\1/p' | tr '\n' ' ')"
  weak=$(printf '%s\n' "$syms" | awk -v in_group="$in_group" '
    $5 == "WEAK" && $7 != "UND" && index(in_group, " " $7 " ") == 0 { print $8 }')
  for sym in $weak; do
    found+="  $("$cxxfilt" "$sym") in ${obj##*/CMakeFiles/}"$'\n'
  done
done
if [ -n "$found" ]; then
  echo "weak definitions in the programs' objects (define each routine once, strongly):"
  printf '%s' "$found"
  exit 1
fi
echo "no_weak: $# objects, no weak definition"
