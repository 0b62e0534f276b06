#!/usr/bin/env bash
# Builds the libFuzzer targets with clang: each compiles only the few
# platform sources it exercises, not the whole project.
#   fuzz/build.sh [OUTDIR]      (default: build-fuzz/ at the top of the tree)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/build-fuzz}
cxx=${CXX_FUZZ:-clang++}
mkdir -p "$out"
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -Wall -Wextra -I"$here")

build() { # build NAME SOURCES...
  local name=$1; shift
  "$cxx" "${flags[@]}" "$@" -o "$out/$name"
  echo "fuzz: built $out/$name"
}

cd "$here"
build fuzz_listutil fuzz/fuzz_listutil.cpp platform/value/listutil.cpp
build fuzz_validate fuzz/fuzz_validate.cpp platform/value/validate.cpp platform/value/shquote.cpp
build fuzz_phyfacts fuzz/fuzz_phyfacts.cpp platform/facts/phyfacts.cpp platform/value/listutil.cpp \
  platform/value/validate.cpp -lfmt
# The site survey's decoders of what the air sends: the element decoder, the
# nl80211 reply handlers and the legacy driver's scan list.
build fuzz_survey_elements fuzz/fuzz_survey_elements.cpp survey/elements.cpp
build fuzz_survey_legacy fuzz/fuzz_survey_legacy.cpp survey/legacy_scan.cpp platform/facts/phyfacts.cpp \
  platform/value/listutil.cpp platform/value/validate.cpp -lfmt
build fuzz_survey_bss fuzz/fuzz_survey_bss.cpp survey/nl80211_scan.cpp survey/elements.cpp \
  platform/facts/phyfacts.cpp platform/value/listutil.cpp platform/value/validate.cpp \
  $(pkg-config --cflags --libs libnl-genl-3.0) -lfmt

# The parsers of network input that live in service code (the DHCP, DHCPv6
# and PPP hooks' environments, the route files a DHCP client leaves, policy rules)
# need the whole tree: built by CMake with clang, then put beside the others.
tree="$out/tree"
cmake -S "$here" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_COMPILER="${CC_FUZZ:-clang}" -DSERVICE_FUZZ=ON -DSERVICE_TESTS=OFF >/dev/null
svc_targets=(fuzz_dhcp_env fuzz_dhcp6c_env fuzz_ppp_env fuzz_route_file fuzz_policy_route fuzz_service_entries fuzz_qos_records fuzz_openvpn_event fuzz_pptpd_lists fuzz_pppoe_lists fuzz_radius_lists)
cmake --build "$tree" -j"${FUZZ_JOBS:-6}" --target "${svc_targets[@]}" >/dev/null
for name in "${svc_targets[@]}"; do
  cp "$tree/$name" "$out/$name"
  echo "fuzz: built $out/$name"
done
