#!/usr/bin/env bash
# Lists, per folder of the product, the folders its files include, and checks
# every include between folders against the layout table in docs/layout.md:
# a folder may include only what its row's "may include" names, and a row
# may name only rows below it, so the table is the one statement of the
# layers. `--check` prints only what breaks the table and fails if anything
# does.
set -euo pipefail
cd "$(dirname "$0")/.."
table=${LAYOUT_TABLE:-docs/layout.md}

# One line per row of the table, top first: "folder<TAB>may include".
rows=$(awk -F'|' '
  /^\| `[^`]+\/` \|/ {
    folder = $2; gsub(/^ *`|\/` *$/, "", folder)
    print folder "\t" $4
  }' "$table")
[ -n "$rows" ] || { echo "no layout table in $table"; exit 1; }

order=()
declare -A rank allowed
while IFS=$'\t' read -r folder _; do
  rank[$folder]=${#order[@]}
  order+=("$folder")
done <<<"$rows"

problems=0
problem() { echo "$1"; problems=1; }
# The folders a cell names, as `folder/`.
named() { { grep -o '`[^`]*/`' || true; } <<<"$1" | tr -d '`' | sed 's#/$##'; }

# What a row's "may include" means, as a list of folders.
while IFS=$'\t' read -r folder may; do
  below=("${order[@]:$((rank[$folder] + 1))}")
  case "$may" in
    *"everything below it"*)
      first=$(named "$may" | head -1)
      [ -n "${rank[$first]:-}" ] || { problem "$folder: \"$may\" names no row"; continue; }
      allowed[$folder]="${order[*]:${rank[$first]}}"
      ;;
    *"everything below"*) allowed[$folder]="${below[*]}" ;;
    *anything*) allowed[$folder]="*" ;;
    *) allowed[$folder]=$(named "$may" | tr '\n' ' ') ;;
  esac
  [ "${allowed[$folder]}" = "*" ] && continue
  for to in ${allowed[$folder]}; do
    if [ -z "${rank[$to]:-}" ]; then
      problem "$folder: may include $to/, which has no row"
    elif ((rank[$to] <= rank[$folder])); then
      problem "$folder: may include $to/, which is not below it in the table"
    fi
  done
done <<<"$rows"

# One grep over every file: the folder of each file and of each header it
# includes, then the pairs between folders.
# The tree's own sources: git's list in a clone, else what is on disk outside
# the build folders (a source tarball, a package build).
sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files '*.cpp' '*.h'
  else
    find . \( -path './build*' -o -path './.*' \) -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) \
      -print | sed 's#^\./##' | sort
  fi
}

# One grep over every file; awk takes the folder of each file and of each
# header it includes.
edges=$(
  sources | grep -v '^tests/\|^bench/' | { xargs grep -H '^#include "' || true; } |
    awk -F'"' '{
      file = $1; sub(/:#include $/, "", file); inc = $2
      from = file; sub(/\/[^\/]*$/, "", from)
      to = inc; if (!sub(/\/[^\/]*$/, "", to)) to = "."
      if (from != to) print from, to, inc
    }' | sort -u | while read -r from to inc; do
      # The generated page scripts belong to the folder that holds their sources.
      [ "$to" = "browser/cdp" ] || [ -e "$inc" ] || continue
      echo "$from $to"
    done | sort -u
)

while read -r from to; do
  [ -n "$from" ] || continue
  if [ -z "${allowed[$from]+set}" ]; then
    problem "not in the table: $from/ (includes $to/)"
    continue
  fi
  [ "${allowed[$from]}" = "*" ] && continue
  # The page scripts are compiled into their parent folder's files.
  [ "$from" = "browser/cdp/js" ] && [ "$to" = "browser/cdp" ] && continue
  [[ " ${allowed[$from]} " == *" $to "* ]] || problem "not in $from/'s row of the table: $from -> $to"
done <<<"$edges"

if [ "${1:-}" != "--check" ]; then
  for folder in "${order[@]}"; do
    included=$(awk -v f="$folder" '$1 == f { printf "%s/ ", $2 }' <<<"$edges")
    [ -n "$included" ] && printf '%-18s -> %s\n' "$folder/" "$included"
  done
fi
exit $problems
