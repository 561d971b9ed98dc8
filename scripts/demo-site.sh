# Sourced by the measurement scripts: a scratch folder that goes with the
# script, and the demo site started with a fresh account.
#
#   scratch_folder NAME
#
# Sets out to a new folder TMPDIR/harvester-NAME.XXXXXX and site_pid to
# empty; when the script exits, the demo site (if started) is stopped and the
# folder removed, or kept and named when BENCH_KEEP=1.
scratch_folder() {
  out="$(mktemp -d "${TMPDIR:-/tmp}/harvester-$1.XXXXXX")"
  site_pid=""
  trap scratch_cleanup EXIT
}
scratch_cleanup() {
  if [[ -n "$site_pid" ]]; then kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null || true; fi
  if [[ "${BENCH_KEEP:-0}" == 1 ]]; then echo "raw output kept in $out" >&2; else rm -rf "$out"; fi
}

# Starts the demo site with a fresh account and waits for its address.
#
#   start_demo_site SITE_BINARY OUT_DIR USER_PREFIX [SITE_OPTION ...]
#
# Sets user, password (fresh, random), site_pid and site_url; the site's
# output goes to OUT_DIR/site.out. Exits the script when the site does not
# start. The caller kills site_pid at its end.
start_demo_site() {
  local binary=$1 out=$2 prefix=$3
  shift 3
  user="$prefix$RANDOM"
  password="$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')"
  # Made before the site starts: the site opens it in a process of its own,
  # which may come after the first look for its address below.
  : >"$out/site.out"
  DEMO_SITE_USER="$user" DEMO_SITE_PASSWORD="$password" "$binary" "$@" >"$out/site.out" 2>&1 &
  site_pid=$!
  site_url=""
  for _ in $(seq 100); do
    site_url="$(sed -n 's/^listening on \(http[^ ]*\)$/\1/p' "$out/site.out")"
    [[ -n "$site_url" ]] && return 0
    sleep 0.1
  done
  echo "the demo site did not start" >&2
  cat "$out/site.out" >&2
  exit 1
}
