#!/usr/bin/env bash
# Installs the built Debian package with apt, starts the installed program under Xvfb with
# a temporary HOME, closes its main window the way a window manager does (WM_DELETE_WINDOW),
# checks the documents it wrote, runs helper-install-test.sh (the privileged helper with
# real accounts), purges the package and checks that none of it is left, its group and
# the helper's mode override included. The machine's packages end as they were, also when
# a step fails; a velquor package that was installed before is left alone and the test is
# skipped.
#   packaging/install-test.sh build/velquor_1.0.0_amd64.deb build/tests/ui/velquor_scan_probe \
#       build/tests/velquor_socket_helper
set -euo pipefail

deb=$(realpath "$1")
probe=$(realpath "$2")
socket_helper=$(realpath "$3")
helper=/usr/libexec/velquor/velquor-helper
package=velquor
title='Velquor 1.0.0'
# Installing needs root: run as root, or as a user whom sudo lets in without a password
# (sudo -n never prompts, and fails at once where it would).
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo -n)
    if ! sudo -n true 2>/dev/null; then
        echo "install test: FAILED: installing the package needs root: run as root, or as a user with passwordless sudo" >&2
        exit 1
    fi
fi
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o DPkg::Lock::Timeout=600)

fail() {
    echo "install test: FAILED: $*" >&2
    exit 1
}

status_of() {
    dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true
}

case "$(status_of "$package")" in
    "" | not-installed) ;;
    *)
        echo "install test: SKIPPED: a $package package is already on this machine; it stays as it is"
        exit 0
        ;;
esac

work=$(mktemp -d)
to_purge=()
xvfb_pid=
app_pid=
cleanup() {
    local rc=$?
    if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    if [ ${#to_purge[@]} -gt 0 ]; then
        echo "install test: purging ${to_purge[*]}" >&2
        "${apt[@]}" purge "${to_purge[@]}" >/dev/null || rc=1
    fi
    rm -rf "$work"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# What the package would put under /usr, and which of those paths exist already (shared
# folders such as /usr/share/applications): the rest must be gone after the purge.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep '^/usr/' |
    sort >"$work/carried"
while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done <"$work/carried" >"$work/existing-before"
# Anything of its name elsewhere under /usr (left by a trigger or a script).
find_named() {
    find /usr -xdev \( -iname '*velquor*' -o -iname 'org.example.Velquor*' \) 2>/dev/null | sort
}
find_named >"$work/named-before"
group_before=$(getent group velquor || true)

# Exactly the packages this install adds: the package and dependencies not yet installed.
"${apt[@]}" install --simulate "$deb" | awk '$1 == "Inst" { print $2 }' >"$work/adds"
grep -qx "$package" "$work/adds" || fail "apt would not install $package from $deb"
mapfile -t to_purge <"$work/adds"
"${apt[@]}" install "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get install"; }
[ "$(status_of "$package")" = installed ] || fail "$package is not installed after apt-get install"

dpkg -L "$package" >"$work/listed"
for path in /usr/bin/velquor /usr/share/applications/org.example.Velquor.desktop \
            /usr/share/metainfo/org.example.Velquor.metainfo.xml \
            /usr/share/icons/hicolor/scalable/apps/velquor.svg \
            /usr/share/icons/hicolor/48x48/apps/velquor.png \
            /usr/share/man/man1/velquor.1.gz /usr/share/doc/velquor/copyright "$helper"; do
    grep -qx "$path" "$work/listed" || fail "the package does not carry $path"
done
[ -x /usr/bin/velquor ] || fail "/usr/bin/velquor is not an installed program"

# The installed command answers --version with the package's version, at once, without a
# display and without writing into its HOME.
version=$(dpkg-deb -f "$deb" Version)
mkdir "$work/version-home"
[ "$(PATH=/usr/bin:/bin command -v velquor)" = /usr/bin/velquor ] || fail "velquor is not the installed command"
said=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$work/version-home" PATH=/usr/bin:/bin \
    timeout 60 velquor --version) || fail "velquor --version ended with status $?"
[ "$said" = "velquor ${version%-*}" ] || fail "velquor --version said \"$said\", not \"velquor ${version%-*}\""
[ -z "$(ls -A "$work/version-home")" ] || fail "velquor --version wrote into its HOME"
echo "install test: velquor --version says \"$said\""

home=$work/home
mkdir "$home"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1600x1000x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 600); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
    sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb gave no display within 60 s"
export DISPLAY=:$(cat "$work/display")

env -u QT_QPA_PLATFORM -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" \
    /usr/bin/velquor >"$work/velquor.log" 2>&1 &
app_pid=$!

window=
for _ in $(seq 1200); do
    window=$(xdotool search --onlyvisible --name "^${title//./\\.}\$" 2>/dev/null | head -n 1) || true
    [ -n "$window" ] && break
    kill -0 "$app_pid" 2>/dev/null || { cat "$work/velquor.log" >&2; fail "velquor ended before its window appeared"; }
    sleep 0.1
done
[ -n "$window" ] || fail "no window titled \"$title\" within 120 s"
echo "install test: window \"$title\" is shown"
xprop -id "$window" WM_CLASS | grep -q '"velquor"' ||
    fail "the window's WM_CLASS does not name velquor (the desktop entry's StartupWMClass)"
xprop -id "$window" WM_PROTOCOLS | grep -q WM_DELETE_WINDOW ||
    fail "the window does not take WM_DELETE_WINDOW"

# What a window manager sends when the operator closes the window.
/usr/bin/python3 - "$window" <<'EOF'
import sys
from Xlib import X, display, protocol

d = display.Display()
w = d.create_resource_object("window", int(sys.argv[1]))
message = protocol.event.ClientMessage(
    window=w, client_type=d.intern_atom("WM_PROTOCOLS"),
    data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
w.send_event(message, event_mask=X.NoEventMask)
d.flush()
EOF

for _ in $(seq 1200); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$app_pid" 2>/dev/null && fail "velquor still runs 120 s after its window was closed"
rc=0
wait "$app_pid" || rc=$?
app_pid=
[ "$rc" -eq 0 ] || { cat "$work/velquor.log" >&2; fail "velquor ended with status $rc"; }
echo "install test: closed, exit status 0"

# The close saves every state document; fresh ones hold the defaults.
base=$home/.local/share/velquor
printf '{\n  "app_name": "Velquor",\n  "app_version": "1.0.0",\n  "scan_interval_sec": 5,\n  "only_i2p": true,\n  "auto_save_events": true,\n  "kill_blocked_connections": false,\n  "theme": "dark"\n}' >"$work/config.expected"
cmp -s "$work/config.expected" "$base/config.json" || fail "config.json is not the default settings document"
[ "$(cat "$base/data/peers.json")" = "{}" ] || fail "data/peers.json is not an empty object"
for f in data/blocklist.json data/policies.json data/runtime_state.json; do
    [ -s "$base/$f" ] || fail "$f was not written"
done
[ -d "$base/logs" ] && [ -d "$base/exports" ] || fail "logs/ or exports/ is missing"
[ ! -e "$base/logs/events.json" ] || fail "an event log was written without a scan"
echo "install test: the documents are written"

"${sudo[@]}" "$(dirname "$0")/helper-install-test.sh" "$probe" "$socket_helper" ||
    fail "the helper with real accounts"

"${apt[@]}" purge "$package" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get purge"; }
[ "$(status_of "$package")" != installed ] || fail "$package is still installed after the purge"
remaining=()
for p in "${to_purge[@]}"; do
    [ "$p" = "$package" ] || remaining+=("$p")
done
to_purge=("${remaining[@]}")
left=$(while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done <"$work/carried" | comm -23 - "$work/existing-before")
[ -z "$left" ] || fail "left after the purge: $left"
find_named | diff "$work/named-before" - >/dev/null || fail "files named after velquor differ under /usr after the purge"
[ -z "$("${sudo[@]}" dpkg-statoverride --list "$helper")" ] || fail "the statoverride of $helper is left"
[ "$(getent group velquor || true)" = "$group_before" ] || fail "the group velquor is left after the purge"
echo "install test: purged, nothing of it is left under /usr, nor its group or mode override"
