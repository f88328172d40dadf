#!/usr/bin/env bash
# The installed privileged helper with real accounts; install-test.sh runs it as root while
# the package is installed. A system account runs a process named java with a connection
# on a high port to a blocked peer and one to a hinted port, and a second java without a
# blocked peer. A desktop account in the group velquor scans through the program's own
# window and engine (offscreen) and sees both connections with the owner's pid and name;
# with Kill Blocked on, that java ends by SIGTERM and the other lives. A desktop account
# outside the group sees the sockets without owners and one event log line about it. The
# helper refuses what it must, and takes no tool from the caller's PATH. Every account,
# membership and process made here is gone afterwards, also when a step fails.
#   packaging/helper-install-test.sh build/tests/ui/velquor_scan_probe build/tests/velquor_socket_helper
set -euo pipefail

probe=$(realpath "$1")
socket_helper=$(realpath "$2")
helper=/usr/libexec/velquor/velquor-helper

fail() {
    echo "helper install test: FAILED: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || fail "needs root: it makes and removes accounts"

router=velquor-t-router
member=velquor-t-member
outsider=velquor-t-outsider
for account in "$router" "$member" "$outsider"; do
    if id "$account" >/dev/null 2>&1; then fail "an account $account exists already"; fi
done

work=$(mktemp -d)
made=()
started=()
cleanup() {
    local rc=$? pid account
    for pid in "${started[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
    # userdel takes the account's memberships and its own group with it.
    for account in "${made[@]}"; do userdel "$account" || rc=1; done
    rm -rf "$work"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# What the maintainer scripts did.
getent group velquor >/dev/null || fail "there is no group velquor"
[ "$(stat -c '%U:%G %a' "$helper")" = "root:velquor 750" ] ||
    fail "$helper is $(stat -c '%U:%G %a' "$helper"), not root:velquor 750"
[ "$(dpkg-statoverride --list "$helper")" = "root velquor 750 $helper" ] ||
    fail "no statoverride root velquor 0750 for $helper"
caps=$(getcap "$helper")
[ "${caps#"$helper "}" = "cap_dac_read_search,cap_kill,cap_sys_ptrace=ep" ] ||
    fail "$helper has the capabilities \"$caps\""
echo "helper install test: $helper is root:velquor 0750 with $caps"

useradd --system --user-group --no-create-home --home-dir /nonexistent \
    --shell /usr/sbin/nologin "$router"
made+=("$router")
chmod 0711 "$work"
for account in "$member" "$outsider"; do
    useradd --user-group --create-home --home-dir "$work/$account" --shell /bin/sh "$account"
    made+=("$account")
done
# As the manual tells an administrator.
adduser --quiet "$member" velquor

# What the accounts run, where they may run it; links give the socket helper its names.
install -d -m 0755 "$work/bin" "$work/fake"
install -m 0755 "$probe" "$work/bin/velquor_scan_probe"
install -m 0755 "$socket_helper" "$work/bin/velquor-sockets"
for name in java velquor-peer; do ln -s velquor-sockets "$work/bin/$name"; done
printf '#!/bin/sh\necho "tcp ESTAB 0 0 192.0.2.1:7654 192.0.2.2:1 users:((\\"fake-ss\\",pid=1,fd=1))"\n' \
    >"$work/fake/ss"
chmod 0755 "$work/fake/ss"

as() { # as <account> <command>...: with the account's own groups, nothing else of ours
    local account=$1
    shift
    # Started by a shell that already runs as the account: setpriv's own exec of the
    # command passes a permission check that the account's exec would not.
    setpriv --reuid="$account" --regid="$account" --init-groups --reset-env \
        /bin/sh -c 'exec "$@"' sh "$@"
}

# Starts the socket helper as <account> under <name>; its pid in $last_pid and the
# ports it reports, in order, in the array last_ports.
start() { # start <account> <name> <socket helper arguments>...
    local account=$1 name=$2 out
    shift 2
    out=$(mktemp -p "$work")
    # A simple command, so that $! is the process itself and this shell its parent.
    setpriv --reuid="$account" --regid="$account" --init-groups --reset-env \
        "$work/bin/$name" "$@" >"$out" 2>&1 &
    last_pid=$!
    started+=("$last_pid")
    for _ in $(seq 600); do
        grep -qx ready "$out" && break
        kill -0 "$last_pid" 2>/dev/null || { cat "$out" >&2; fail "$name ended at its start"; }
        sleep 0.1
    done
    grep -qx ready "$out" || fail "$name did not open its sockets within 60 s"
    mapfile -t last_ports < <(awk '$1 != "ready" { print $2 }' "$out")
}

net=127.88.$(($$ % 250))
blocked=$net.2
start root velquor-peer listen "$blocked" 0 0
blocked_port=${last_ports[0]}
start root velquor-peer listen "$net.3" 7654 0
start root velquor-peer listen "$net.4" 0 0
innocent_port=${last_ports[0]}
start "$router" java connect "$blocked" "$blocked_port" "$net.1" connect "$net.3" 7654 "$net.1"
java=$last_pid
java_port=${last_ports[0]}
java_hinted_port=${last_ports[1]}
start "$router" java connect "$net.4" "$innocent_port" "$net.5"
innocent=$last_pid
[ "$java_port" -ge 10000 ] || fail "the java's local port $java_port is below 10000"

# A scan of the program's own, as <account> with Kill Blocked on and the peer blocked.
scan_as() {
    local account=$1 home=$work/$1
    mkdir -p "$home/.local/share/velquor/data"
    printf '{"kill_blocked_connections": true}' >"$home/.local/share/velquor/config.json"
    printf '{"ips": ["%s"]}' "$blocked" >"$home/.local/share/velquor/data/blocklist.json"
    chown -R "$account:$account" "$home/.local"
    as "$account" env HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 \
        "$work/bin/velquor_scan_probe" 2>"$work/$account.err" ||
        { cat "$work/$account.err" >&2; fail "the scan as $account did not complete"; }
}
record() { # the connection between <local ip:port> and <remote ip:port>, as a JSON line
    grep -F "\"local_ip\":\"${1%:*}\",\"local_port\":${1##*:},\"remote_ip\":\"${2%:*}\",\"remote_port\":${2##*:}," || true
}
notice="Owners of other accounts' connections stay hidden"

# Outside the group: no helper, sockets without owners, the notice once.
if as "$outsider" "$helper" list ss >/dev/null 2>"$work/denied"; then
    fail "$outsider may run the helper"
fi
grep -q "Permission denied" "$work/denied" || fail "the helper's refusal of $outsider: $(cat "$work/denied")"
seen=$(scan_as "$outsider")
hinted=$(record "$net.1:$java_hinted_port" "$net.3:7654" <<<"$seen")
[ -n "$hinted" ] || fail "$outsider does not see the hinted connection:"$'\n'"$seen"
grep -qF '"pid":null,"process_name":null' <<<"$hinted" || fail "$outsider sees an owner: $hinted"
[ -z "$(record "$net.1:$java_port" "$blocked:$blocked_port" <<<"$seen")" ] ||
    fail "$outsider lists the java's high-port connection, whose owner it cannot know"
[ "$(grep -c "^log $notice" <<<"$seen")" = 1 ] || fail "not one notice for $outsider:"$'\n'"$seen"
kill -0 "$java" || fail "the java ended while $outsider scanned"
echo "helper install test: $outsider sees the sockets without owners, and the notice once"

# The helper's refusals, as a member.
refused() { # refused <status> <text> <helper arguments>...
    local want=$1 text=$2 rc=0
    shift 2
    as "$member" "$helper" "$@" >"$work/out" 2>"$work/err" || rc=$?
    [ "$rc" = "$want" ] || fail "helper $* ended with $rc, not $want: $(cat "$work/err")"
    grep -qF "$text" "$work/err" || fail "helper $* said: $(cat "$work/err")"
    [ ! -s "$work/out" ] || fail "helper $* wrote: $(cat "$work/out")"
}
refused 1 "process $innocent holds no socket to $blocked" terminate "$innocent" java "$blocked"
refused 1 "process $java is not named sshd" terminate "$java" sshd "$blocked"
refused 2 "list takes one argument" list ss extra
refused 2 "terminate takes three arguments" terminate "$java" java "$blocked" now
kill -0 "$java" && kill -0 "$innocent" || fail "a refusal signalled a process"
listed=$(as "$member" env PATH="$work/fake" "$helper" list ss)
! grep -q fake-ss <<<"$listed" || fail "the helper ran the ss of the caller's PATH"
grep -qF "users:((\"java\",pid=$java," <<<"$listed" || fail "the helper's ss does not name the java:"$'\n'"$listed"
echo "helper install test: the helper refuses what it must and takes no ss from PATH"

# In the group: the owner's pid and name, and Kill Blocked ends the java by SIGTERM.
seen=$(scan_as "$member")
for ends in "$java_port $blocked:$blocked_port" "$java_hinted_port $net.3:7654"; do
    peer=${ends#* }
    rec=$(record "$net.1:${ends%% *}" "$peer" <<<"$seen")
    grep -qF "\"pid\":$java,\"process_name\":\"java\"" <<<"$rec" ||
        fail "$member does not see the java's connection to $peer with its owner:"$'\n'"$seen"
done
grep -qx "log $blocked: terminated pid $java (java)" <<<"$seen" ||
    fail "$member's scan did not end the java:"$'\n'"$seen"
! grep -q "^log $notice" <<<"$seen" || fail "$member was told that owners stay hidden"
rc=0
wait "$java" || rc=$?
[ "$rc" = $((128 + 15)) ] || fail "the java ended with status $rc, not by SIGTERM"
kill -0 "$innocent" || fail "the innocent java ended"
echo "helper install test: $member sees the java's connections with its owner and ends it by SIGTERM; the other java lives"
