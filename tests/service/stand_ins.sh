#!/usr/bin/env bash
# A stand-in (weak routine in a group's pending file) must never coexist with
# the real routine: the linker would pick the real one silently today and the
# stand-in would hide a wrong declaration tomorrow. Fails when
#  - a weak routine defined in a pending object has a strong definition in
#    any object of the program, compared by name without the argument list,
#    so that a stand-in with a stale signature is caught too;
#  - a source file other than a pending file defines a weak routine.
#   stand_ins.sh NM SOURCE_DIR OBJECT...
set -uo pipefail
nm=${1:?usage: stand_ins.sh NM SOURCE_DIR OBJECT...}
src=${2:?usage: stand_ins.sh NM SOURCE_DIR OBJECT...}
shift 2
[ $# -gt 0 ] || { echo "stand_ins: no objects given" >&2; exit 1; }

# One line "TYPE<TAB>NAME<TAB>OBJECT" per weak (W) or strong (T) global-
# namespace function of every object; names without the argument list.
table=$(
  for obj in "$@"; do
    syms=$("$nm" --defined-only -C "$obj") || { echo "stand_ins: $nm failed on $obj" >&2; exit 1; }
    case $(basename "$obj") in pending*.cpp.o) kind=pending ;; *) kind=other ;; esac
    printf '%s\n' "$syms" | awk -v obj="${obj##*/CMakeFiles/}" -v kind="$kind" '
      NF >= 3 && ($2 == "W" || $2 == "T") {
        type = $2; $1 = ""; $2 = ""; name = substr($0, 3)
        sub(/\(.*/, "", name)
        if (name ~ /::|<|^operator/) next
        if (type == "W" && kind != "pending") next
        print type "\t" name "\t" obj
      }'
  done
) || exit 1

npending=0
for obj in "$@"; do
  case $(basename "$obj") in pending*.cpp.o) npending=$((npending + 1)) ;; esac
done
[ $npending -gt 0 ] || { echo "stand_ins: no pending objects among the objects given" >&2; exit 1; }

fail=0
shadowed=$(printf '%s\n' "$table" | awk -F'\t' '
  $1 == "W" { weak[$2] = $3 }
  $1 == "T" { strong[$2] = strong[$2] " " $3 }
  END { for (n in weak) if (n in strong) print "stand-in " n " in " weak[n] " shadows the real routine in" strong[n] ": delete the stand-in" }' | sort)
if [ -n "$shadowed" ]; then
  printf '%s\n' "$shadowed"
  fail=1
fi

# Weak routines live only in pending files (and the macro that makes them).
stray=$(grep -rlE '__attribute__\(\(weak\)\)|^PENDING_(ROUTINE|STANDIN)\(' --include='*.cpp' --include='*.h' \
          "$src/service" "$src/sysinit" "$src/network" "$src/firewall" "$src/qos" "$src/wireless" \
          "$src/survey" "$src/dnsdhcp" "$src/vpn" "$src/hotspot" "$src/routing" "$src/daemons" \
          "$src/tools" "$src/platform" 2>/dev/null |
        grep -vE '/pending[^/]*\.cpp$|/service/pending\.h$')
if [ -n "$stray" ]; then
  echo "weak routines outside a pending file:"
  printf '  %s\n' $stray
  fail=1
fi

[ $fail = 0 ] && echo "stand_ins: $npending pending objects, no stand-in shadows a real routine"
exit $fail
