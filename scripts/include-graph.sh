#!/usr/bin/env bash
# Lists, per folder of the product, the folders its files include, and checks
# that every include between folders goes down the layers below (top first).
# Folders on one line are side by side: they include neither each other nor
# anything above. `--check` prints only what runs up and fails if anything does.
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(
  "ui"
  "cli"
  "run report"
  "workers"
  "keyword"
  "journal archive"
  "settings summary"
  "loop driver harvest export"
  "actions"
  "form"
  "signals"
  "browser/webdriver"
  "browser/cdp"
  "browser"
  "site"
  "util"
)
declare -A rank
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do rank[$folder]=$i; done
done

edges=$(
  git ls-files '*.cpp' '*.h' | grep -v '^tests/\|^bench/' | while read -r file; do
    from=$(dirname "$file")
    grep -ho '^#include "[^"]*"' "$file" | sed 's/^#include "//; s/"$//' | while read -r inc; do
      to=$(dirname "$inc")
      # The generated page scripts belong to the folder that holds their sources.
      [ "$to" = "browser/cdp" ] || [ -e "$inc" ] || continue
      [ "$to" != "$from" ] && echo "$from $to"
    done
  done | sort -u
)

up=0
while read -r from to; do
  [ -n "$from" ] || continue
  if [ -z "${rank[$from]:-}" ] || [ -z "${rank[$to]:-}" ]; then
    echo "not in a layer: $from -> $to"; up=1; continue
  fi
  if ((rank[$from] >= rank[$to])) && [ "$from" != "browser/cdp/js" ]; then
    echo "runs up or sideways: $from -> $to"; up=1
  fi
done <<<"$edges"

if [ "${1:-}" != "--check" ]; then
  for layer in "${layers[@]}"; do
    for folder in $layer; do
      printf '%-18s -> %s\n' "$folder/" "$(awk -v f="$folder" '$1 == f { printf "%s/ ", $2 }' <<<"$edges")"
    done
  done
fi
exit $up
