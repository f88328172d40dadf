#!/bin/sh
# Runs a test program on an X server of its own (xvfb-run). Without xvfb-run the run fails
# in CI (CI=true) and is skipped elsewhere, loudly: exit status 77, which ctest shows as
# "Skipped".
#   tests/ui/run_on_xvfb.sh <test program> [arguments]
if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "*** NOT RUN ON THIS MACHINE: $1 on an X server: xvfb-run is missing (Debian package xvfb)" >&2
    [ "${CI:-}" = true ] && exit 1
    echo "*** (CI, with CI=true, fails here instead)" >&2
    exit 77
fi
# xvfb-run keeps its X authority in a folder under TMPDIR, which a killed run would leave.
# A watcher outside this process tree and group (started through a subshell that ends at
# once, in a session of its own) removes the folder once this process, xvfb-run after the
# exec, has gone: also after ctest's timeout has killed the whole tree.
dir=$(mktemp -d "${TMPDIR:-/tmp}/velquor-x11-XXXXXX") || exit 1
(setsid sh -c 'tail --pid="$1" -f /dev/null; rm -rf "$2"' watcher "$$" "$dir" \
    </dev/null >/dev/null 2>&1 &)
TMPDIR=$dir exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$@"
