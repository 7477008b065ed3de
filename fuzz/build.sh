#!/usr/bin/env bash
# Builds the fuzz targets natively with clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer.
#   fuzz/build.sh OUT_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out=$1
mkdir -p "$out"
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -I"$root/src" -I"$root/tools" -I"$root/support" -I"$root/include")
build() {
  local name=$1; shift
  if [ ! -x "$out/$name" ] || [ -n "$(find "$root/src" "$root/tools" "$root/support" "$root/fuzz" -newer "$out/$name" -name '*.[ch]*' -print -quit)" ]; then
    clang++ "${flags[@]}" -o "$out/$name" "$@"
  fi
}
build number_fuzz "$root/fuzz/number_fuzz.cpp" "$root/src/catalog/number_text.cpp" "$root/tools/common/numbers.cpp"
build profile_fuzz "$root/fuzz/profile_fuzz.cpp" "$root/src/catalog/profile_text.cpp"
build csv_fuzz "$root/fuzz/csv_fuzz.cpp" "$root/tools/common/csv.cpp" "$root/tools/common/line_splitter.cpp" \
      "$root/tools/common/numbers.cpp" "$root/tools/common/text.cpp"
build args_fuzz "$root/fuzz/args_fuzz.cpp" "$root/tools/common/command_line.cpp" "$root/tools/common/numbers.cpp" \
      "$root/tools/common/text.cpp"
build recording_fuzz "$root/fuzz/recording_fuzz.cpp" "$root/tools/common/recording.cpp" "$root/tools/common/csv.cpp" \
      "$root/tools/common/numbers.cpp" "$root/tools/common/text.cpp"
build pe_fuzz "$root/fuzz/pe_fuzz.cpp" "$root/support/pe/pe_image.cpp"
build alarm_fuzz "$root/fuzz/alarm_fuzz.cpp" "$root/tools/common/alarm.cpp" "$root/tools/common/numbers.cpp" \
      "$root/tools/common/text.cpp"
build serve_fuzz "$root/fuzz/serve_fuzz.cpp" "$root/tools/common/exposition.cpp" "$root/tools/common/request_target.cpp" \
      "$root/tools/common/numbers.cpp"
