#!/usr/bin/env bash
# Fuzzes the cell text rules (CleanCellText, RemoveTag, GetField, IsIntegerText)
# with libFuzzer for a bounded time. A benchmark-time tool, not part of CI.
#
#   scripts/fuzz.sh [SECONDS]     default 60
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz) holds the binary, the
# corpus grown from bench/fuzz/corpus, and any crash-* input that libFuzzer
# saves. A crash input belongs, once fixed, in the unit tests' case tables.
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$self")/.."

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds == 0)); then
  echo "usage: $0 [SECONDS]" >&2
  exit 2
fi
out="${FUZZ_BUILD_DIR:-build-fuzz}"

# clang with its fuzzer runtime, and the Qt Core headers that util/ needs.
# Installed only when missing, so that a second run asks no package manager.
have_fuzzer_runtime() {
  command -v clang++ >/dev/null &&
    [[ -f "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null)" ||
      -f "$(clang++ --print-runtime-dir 2>/dev/null)/libclang_rt.fuzzer-x86_64.a" ]]
}
if ! have_fuzzer_runtime || ! pkg-config --exists Qt6Core 2>/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq clang pkg-config qt6-base-dev >/dev/null
  major="$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n1)"
  apt-get install -y -qq "libclang-rt-${major}-dev" >/dev/null
  have_fuzzer_runtime || { echo "fuzz: no libFuzzer runtime for clang ${major}" >&2; exit 1; }
fi

mkdir -p "$out/corpus"
binary="$out/text_rules_fuzz"
sources=(bench/fuzz/text_rules_fuzz.cpp harvest/CellText.cpp util/RemoveTag.cpp util/Text.cpp
  util/CodePage.cpp util/Fd.cpp util/Tutil.cpp util/LogSwitchStore.cpp)
newest_source="$(ls -t "${sources[@]}" util/*.h harvest/CellText.h bench/fuzz/*.h \
  tests/fakes/Reference*.h "$self" | head -n1)"
if [[ ! -x "$binary" || "$newest_source" -nt "$binary" ]]; then
  echo "fuzz: building $binary"
  # shellcheck disable=SC2046  # pkg-config prints several words on purpose
  clang++ -std=c++20 -g -O1 -fPIC -Wall -Wextra \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I. $(pkg-config --cflags Qt6Core) \
    "${sources[@]}" -o "$binary" $(pkg-config --libs Qt6Core)
fi

echo "fuzz: running for ${seconds}s (corpus $out/corpus, seeds bench/fuzz/corpus)"
# New inputs go to the first folder only; the seeds stay as they are.
"$binary" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$out/" "$out/corpus" bench/fuzz/corpus
