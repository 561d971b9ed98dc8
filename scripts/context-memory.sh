#!/usr/bin/env bash
# The memory each added browser context costs: for each count of pages
# (default 1 2 4 8), one browser of ours with that many pages, each in a
# context of its own and logged in to the demo site, showing a result page.
# Prints the sums over the browser's process tree of PSS (shared pages split
# among the processes that share them: what the machine really gives) and
# RSS (shared pages counted in each), and what each context added to the PSS
# since the count before, per context.
#
#   scripts/context-memory.sh [COUNT ...]
#
# Environment: BUILD_DIR (default build). Each count gets a fresh browser.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath -m "${BUILD_DIR:-build}")"
tool="$build/bench/harvester-context-memory"
[[ -x "$tool" ]] || { echo "build the tool first: cmake --build $build --target harvester-context-memory" >&2; exit 1; }
counts=("$@")
[[ ${#counts[@]} -gt 0 ]] || counts=(1 2 4 8)

printf '%-9s %-10s %-10s %-10s %s\n' contexts processes pss_mb rss_mb "pss_mb per added context"
previous_count="" previous_pss=""
for count in "${counts[@]}"; do
  read -r _ n _ processes _ pss _ rss < <("$tool" "$count")
  per=""
  if [[ -n "$previous_count" && "$n" -gt "$previous_count" ]]; then
    per="$(awk -v a="$pss" -v b="$previous_pss" -v n="$n" -v m="$previous_count" \
      'BEGIN { printf "%.1f", (a - b) / 1024 / (n - m) }')"
  fi
  printf '%-9s %-10s %-10s %-10s %s\n' "$n" "$processes" "$((pss / 1024))" "$((rss / 1024))" "$per"
  previous_count="$n" previous_pss="$pss"
done
