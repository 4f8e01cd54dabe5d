#!/usr/bin/env bash
# Runs a systemd-journald of its own inside a new user and mount namespace, runs a command in the
# same namespace, and writes what the journal then holds for one identifier, as journalctl's JSON
# lines, to a file.
#
# Usage: journald-fixture.sh <output-file> <syslog-identifier> <end-marker> <command> [args...]
# The command's last entry must have the message <end-marker>: once journalctl shows it, every
# entry written before it is stored.
# Exit status: 0 done; 77 no namespace can be made here; anything else a failure (stderr says).
set -euo pipefail

readonly journald=/usr/lib/systemd/systemd-journald
readonly attempts=500 pause=0.02  # at most 10 s for each wait

if [[ "${1:-}" != --inside ]]; then
  if ! unshare --user --map-root-user --mount true 2>/dev/null; then
    echo "journald-fixture: cannot make a user and mount namespace here" >&2
    exit 77
  fi
  exec unshare --user --map-root-user --mount --propagation private "$BASH" "$0" --inside "$@"
fi
shift
output=$1 identifier=$2 marker=$3
shift 3

# Opened before the mounts, which may hide the file's folder.
exec 3>"$output"

# Fresh /run and /var/log: journald's sockets and journals, and no way to touch the host's.
for dir in /run /var/log; do
  [[ -d $dir ]] || continue
  if ! mount -t tmpfs -o mode=0755 tmpfs "$dir"; then
    echo "journald-fixture: cannot mount a tmpfs on $dir" >&2
    exit 77
  fi
done

[[ -x $journald ]] || { echo "journald-fixture: $journald is missing (Debian package systemd)" >&2; exit 1; }
"$journald" &
journald_pid=$!
trap 'kill "$journald_pid" 2>/dev/null || true; wait "$journald_pid" 2>/dev/null || true' EXIT

wait_for() {  # wait_for <description> <command...>: polls the command until it succeeds
  local description=$1
  shift
  for ((i = 0; i < attempts; i++)); do
    "$@" && return 0
    kill -0 "$journald_pid" 2>/dev/null || { echo "journald-fixture: journald exited" >&2; return 1; }
    sleep "$pause"
  done
  echo "journald-fixture: timed out waiting for $description" >&2
  return 1
}

wait_for "the journal socket" test -S /run/systemd/journal/socket

"$@"

marker_stored() {
  journalctl --no-pager -q -o cat SYSLOG_IDENTIFIER="$identifier" 2>/dev/null | grep -qxF -- "$marker"
}
wait_for "the end marker" marker_stored

journalctl --no-pager -q --all -o json SYSLOG_IDENTIFIER="$identifier" >&3
