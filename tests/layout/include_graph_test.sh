#!/usr/bin/env bash
# The layering check against doctored copies of the layout table: each case
# takes one thing out of (or puts one into) the table and expects the check to
# fail with the line that names it.
set -euo pipefail
root=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
expect() {
  local name=$1 sed_script=$2 said=$3
  sed "$sed_script" "$root/docs/layout.md" >"$scratch/layout.md"
  if cmp -s "$scratch/layout.md" "$root/docs/layout.md"; then
    echo "FAIL $name: the edit did not change the table"; failures=1; return
  fi
  local out rc=0
  out=$(LAYOUT_TABLE="$scratch/layout.md" bash "$root/scripts/include-graph.sh" --check) || rc=$?
  if [ "$rc" -ne 1 ] || ! grep -qxF "$said" <<<"$out"; then
    echo "FAIL $name: exit $rc, said:"; echo "$out"; failures=1
  else
    echo "ok   $name"
  fi
}

# settings/ includes export/: without it in its row, the include is outside the row.
expect "an include outside its row" \
  's#^\(| `settings/` |.*| \)`export/`, `util/` |$#\1`util/` |#' \
  "not in settings/'s row of the table: settings -> export"
# A row that names a folder above it would let a cycle in.
expect "a row naming one above it" \
  's#^\(| `summary/` |.*| \)`form/`, `util/` |$#\1`form/`, `run/`, `util/` |#' \
  "summary: may include run/, which is not below it in the table"
# A folder of code with no row at all.
expect "a folder with no row" \
  '/^| `loop\/` |/d' \
  "not in the table: loop/ (includes browser/)"

# And the table as it stands passes.
LAYOUT_TABLE="$root/docs/layout.md" bash "$root/scripts/include-graph.sh" --check || failures=1
exit $failures
