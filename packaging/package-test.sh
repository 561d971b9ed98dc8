#!/usr/bin/env bash
# The Debian package as a user gets it: made by cpack from the built tree,
# unpacked into a scratch root, its programs run from there (the demo really
# harvests, with the browser it depends on), and lintian finds no error in it.
#   package-test.sh BUILD_DIR CHANGELOG
set -euo pipefail
build="$1"
changelog="$2"

scratch=$(mktemp -d)
site=""
cleanup() {
  if [ -n "$site" ]; then kill "$site" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "package test: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack could not make the package"; }
debs=("$scratch"/out/harvester_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single harvester_*.deb"
deb="${debs[0]}"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# What the package says of itself: the version of the changelog's latest entry,
# the browser and fonts it runs with, the libraries dpkg-shlibdeps found.
version=$(dpkg-deb -f "$deb" Version)
head -n1 "$changelog" | grep -qF "harvester ($version)" ||
  fail "the package's version $version is not the latest entry of $changelog"
depends=$(dpkg-deb -f "$deb" Depends)
for want in 'chromium-headless-shell | chromium' fonts-nanum 'libc6 (>=' libqt6widgets6; do
  [[ "$depends" == *"$want"* ]] || fail "Depends lacks '$want': $depends"
done

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
contents=$(dpkg-deb -c "$deb")
for f in usr/bin/harvester usr/bin/harvester-demo-site usr/share/applications/harvester.desktop \
  usr/share/doc/harvester/copyright usr/share/doc/harvester/changelog.Debian.gz; do
  [ -f "$root/$f" ] || fail "the package holds no /$f"
done
# Every entry belongs to root, and nothing is writable by anyone else.
if grep -v ' root/root ' <<<"$contents" | grep -q .; then fail "entries not owned by root/root"; fi
if awk '{print $1}' <<<"$contents" | grep -q '^.....w\|^........w'; then
  fail "entries writable by group or others"
fi
for exe in harvester harvester-demo-site; do
  [ "$(stat -c %a "$root/usr/bin/$exe")" = 755 ] || fail "/usr/bin/$exe is not mode 755"
  file "$root/usr/bin/$exe" | grep -q ', stripped' || fail "/usr/bin/$exe is not stripped"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/harvester.desktop"
fi

upstream="${version%-*}"
out=$("$root/usr/bin/harvester" --version)
[[ "$out" == *"$upstream"* ]] || fail "harvester --version says '$out', the package is $version"

# The demo from the unpacked tree, in a folder of its own: the installed program
# keeps its snapshots beside Result.txt, not in the bin folder it lies in.
run="$scratch/run"
mkdir "$run"
(cd "$run" && "$root/usr/bin/harvester" demo --max-pages 2 --delay-ms 0 >"$scratch/demo.out" 2>&1) ||
  { cat "$scratch/demo.out" >&2; fail "harvester demo from the package failed"; }
rows=$(grep -c '^[0-9]' "$run/Result.txt" || true)
[ "$rows" -gt 0 ] || { cat "$scratch/demo.out" >&2; fail "the demo harvested no row into Result.txt"; }
shots=$(find "$run" -name '*.jpg' | wc -l)
[ "$shots" -gt 0 ] || fail "the demo left no snapshot beside Result.txt"
if find "$root/usr/bin" -mindepth 1 -type d | grep -q .; then fail "the demo wrote into usr/bin"; fi
echo "demo: $rows rows, $shots snapshots"

# A search of the unpacked demo site by the unpacked program: the two find
# nothing of each other through the build tree.
user=pkgtest
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
DEMO_SITE_USER=$user DEMO_SITE_PASSWORD=$password "$root/usr/bin/harvester-demo-site" --port 0 \
  >"$scratch/site.out" 2>&1 &
site=$!
# The site prints its address once it listens, or ends with its error.
while ! grep -q '^listening on ' "$scratch/site.out" && kill -0 "$site" 2>/dev/null; do sleep 0.1; done
url=$(sed -n 's/^listening on //p' "$scratch/site.out")
[ -n "$url" ] || { cat "$scratch/site.out" >&2; fail "harvester-demo-site from the package did not start"; }
search="$scratch/search"
mkdir "$search"
(cd "$search" && HARVESTER_PASSWORD=$password "$root/usr/bin/harvester" run --site "$url" --user "$user" \
  --keyword 꽃남 --max-pages 1 --delay-ms 0 >"$scratch/run.out" 2>&1) ||
  { cat "$scratch/run.out" >&2; fail "harvester run against the packaged demo site failed"; }
kill "$site"
wait "$site" || true
site=""
site_rows=$(grep -c '^[0-9]' "$search/Result.txt" || true)
[ "$site_rows" -gt 0 ] || { cat "$scratch/run.out" >&2; fail "the run against harvester-demo-site harvested no row"; }
echo "run against harvester-demo-site: $site_rows rows"

# lintian's errors fail the test; its warnings are listed in docs/package.md.
lintian_rc=0
lintian --no-cfg --fail-on error "$deb" >"$scratch/lintian.out" 2>&1 || lintian_rc=$?
cat "$scratch/lintian.out"
if grep -q '^E:' "$scratch/lintian.out"; then fail "lintian reports errors"; fi
[ "$lintian_rc" -eq 0 ] || fail "lintian could not check the package (exit $lintian_rc)"
