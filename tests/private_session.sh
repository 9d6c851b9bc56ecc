#!/bin/sh
# Runs a command on a session bus of its own, with a runtime folder of its own. The
# accessibility bus that the session bus starts puts its socket in the runtime
# folder (in ~/.cache when none is set), under one name for every session of the
# user: a suite started beside another would take the other's accessibility bus.
set -eu
dir=$(mktemp -d "${TMPDIR:-/tmp}/lunvo-session-XXXXXX")
trap 'rm -rf "$dir"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
XDG_RUNTIME_DIR=$dir dbus-run-session -- "$@"
