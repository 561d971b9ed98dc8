#!/usr/bin/env bash
# The nightly batch's systemd units, checked two ways:
#   verify UNIT_DIR HARVESTER
#       systemd-analyze verify has nothing to say about the units (their ExecStart
#       pointed at the built harvester, since verify wants the binary to exist).
#   run UNIT_DIR HARVESTER DEMO_SITE
#       the service's command lines, expanded as systemd would expand them, run one
#       night's batch against the demo site: the credential copied, the keywords file,
#       the config file, the archive, the summary, the hook and the morning's report.
set -euo pipefail

mode=$1 unit_dir=$2 harvester=$3
service=$unit_dir/harvester-nightly.service
timer=$unit_dir/harvester-nightly.timer
tmp=$(mktemp -d)
site_pid=
cleanup() {
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The units as installed name /usr/bin/harvester.
for unit in "$service" "$timer"; do
  sed "s|/usr/bin/harvester|$harvester|g" "$unit" >"$tmp/${unit##*/}"
done

if [ "$mode" = verify ]; then
  command -v systemd-analyze >/dev/null ||
    fail "systemd-analyze is not installed (Debian package systemd)"
  # Documentation= names the man page, which exists only once the package is installed.
  status=0
  out=$(systemd-analyze verify --man=no "$tmp/harvester-nightly.service" \
    "$tmp/harvester-nightly.timer" 2>&1) || status=$?
  [ -z "$out" ] || echo "$out"
  if grep -q "harvester-nightly\|$tmp" <<<"$out"; then
    fail "systemd-analyze verify complains about the units"
  fi
  [ "$status" -eq 0 ] || fail "systemd-analyze verify exited with status $status"
  echo "systemd-analyze verify: nothing to say about harvester-nightly.service and .timer"
  exit 0
fi

[ "$mode" = run ] || fail "unknown mode $mode"
demo_site=$4

# One directive's value, its continuation lines joined.
directive() {
  awk -v key="$1=" '
    index($0, key) == 1 { line = substr($0, length(key) + 1); on = 1 }
    on && index($0, key) != 1 { line = line " " $0 }
    on && !/\\$/ { print line; exit }
    on { sub(/\\$/, "", line) }
  ' "$tmp/harvester-nightly.service" | sed 's/\\ */ /g'
}

# The folders systemd would make, under the specifiers the units use.
etc=$tmp/etc state=$tmp/state runtime=$tmp/run cache=$tmp/cache creds=$tmp/credentials
mkdir -p "$etc/harvester" "$state/harvester-nightly" "$runtime/harvester-nightly" \
  "$cache/harvester-nightly" "$creds"
expand() {
  local line=$1
  line=${line//%E/$etc}
  line=${line//%S/$state}
  line=${line//%t/$runtime}
  line=${line//%C/$cache}
  line=${line//'$$'/'$'}
  # A leading "-" lets the command fail without failing the unit; the test wants it to work.
  printf '%s' "${line#-}"
}

password=night-$RANDOM$RANDOM
DEMO_SITE_USER=nightly DEMO_SITE_PASSWORD=$password "$demo_site" --port 0 \
  >"$tmp/site.out" 2>"$tmp/site.log" &
site_pid=$!
: >"$tmp/site.out"
until grep -q '^listening on ' "$tmp/site.out"; do
  kill -0 "$site_pid" 2>/dev/null || fail "the demo site did not start: $(cat "$tmp/site.log")"
  sleep 0.1
done
site=$(sed -n 's/^listening on //p' "$tmp/site.out")

# The shipped config file and keywords, pointed at the demo site; nothing listens on
# port 9, so the hook's call is told as failed, which shows it was made.
sed -e "s|^site = .*|site = $site|" -e "s|^user = .*|user = nightly|" \
  -e "s|^notify = .*|notify = http://127.0.0.1:9/hooks/harvest|" \
  "$unit_dir/harvester.conf" >"$etc/harvester/harvester.conf"
echo "delay-ms = 0" >>"$etc/harvester/harvester.conf"
cp "$unit_dir/keywords.txt" "$etc/harvester/keywords.txt"

# The credential as systemd leaves it on a tmpfs: read-only, and its mode shows the
# ACL's mask (group r), which harvester would refuse as a password file.
printf '%s\n' "$password" >"$creds/harvester-password"
chmod 0440 "$creds/harvester-password"

workdir=$(expand "$(directive WorkingDirectory)")
env_line=$(expand "$(directive Environment)")
umask_value=$(directive UMask)
[ "$workdir" = "$state/harvester-nightly" ] || fail "WorkingDirectory is $workdir"

run_line() {
  local name=$1 line
  line=$(expand "$(directive "$name")")
  [ -n "$line" ] || fail "the service has no $name="
  (
    cd "$workdir"
    umask "$umask_value"
    # What systemd sets, both for its own expansion of ${...} in the line and for the
    # command; nothing else of this shell's environment reaches it.
    export CREDENTIALS_DIRECTORY=$creds RUNTIME_DIRECTORY=$runtime/harvester-nightly \
      STATE_DIRECTORY=$state/harvester-nightly CACHE_DIRECTORY=$cache/harvester-nightly
    eval "exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin CREDENTIALS_DIRECTORY=\$CREDENTIALS_DIRECTORY \
      RUNTIME_DIRECTORY=\$RUNTIME_DIRECTORY STATE_DIRECTORY=\$STATE_DIRECTORY \
      CACHE_DIRECTORY=\$CACHE_DIRECTORY $env_line $line"
  ) >"$tmp/$name.out" 2>"$tmp/$name.err"
}

run_line ExecStartPre || fail "ExecStartPre failed: $(cat "$tmp/ExecStartPre.err")"
copy=$runtime/harvester-nightly/password
[ "$(stat -c %a "$copy")" = 600 ] || fail "the password's copy has mode $(stat -c %a "$copy")"
[ "$(cat "$copy")" = "$password" ] || fail "the password's copy differs from the credential"

status=0
run_line ExecStart || status=$?
cat "$tmp/ExecStart.err" >&2
[ "$status" -eq 0 ] || fail "ExecStart exited with status $status"

cd "$workdir"
for keyword in 꽃남 해운대; do
  grep -q "\"keyword\": *\"$keyword\"" summary.json || fail "summary.json has no keyword $keyword"
  ls "$keyword"/*.jpg >/dev/null 2>&1 || fail "no snapshot of $keyword in the run folder"
done
[ -s Result.txt ] || fail "Result.txt is empty"
[ -s runs.db ] || fail "the archive runs.db was not made"
[ -s new.csv ] || fail "new.csv (export-new of the config file) was not written"
grep -q 'the summary could not be sent to the web hook http://127.0.0.1:9/hooks/harvest' \
  "$tmp/ExecStart.err" || fail "the run did not call the hook of the config file"
grep -q "$password" "$tmp/ExecStart.out" "$tmp/ExecStart.err" && fail "the run showed the password"

run_line ExecStopPost || fail "ExecStopPost failed: $(cat "$tmp/ExecStopPost.err")"
grep -q 해운대 report.html || fail "report.html does not show the night's keywords"
echo "the nightly service ran its batch: $(wc -l <Result.txt) lines in Result.txt, report.html written"
