#!/usr/bin/env bash
# Level's own install step started from inside the agent's real unit (its sandbox, its umask, its
# bounding set) under a real systemd. The vendor's step writes below /run and hands its settings
# to its service account, as Level's does. Run as the unit's own child, as the agent once ran it,
# the step fails there (the unit's umask keeps the account out of the folder it made); run as a transient unit of its own, the way the agent runs it now, it
# succeeds, with the key received on standard input or in the environment, and the key is never
# on a command line or in a property of the transient unit. Then the uninstall step the same way.
# Needs a systemd box (../shared/tools/systemd-box create DIR); skipped (77) without one.
# Usage: LevelStepInBox.sh FORM_TOOL UNIT_FILE BOX_TOOL BOX_DIR (FORM_TOOL prints the agent's form).
set -euo pipefail
form=$1; unit=$2; box=$3; dir=$(realpath -m "$4")
[ -x "$box" ] && [ -x "$dir/rootfs/lib/systemd/systemd" ] || { echo "no systemd box at $dir"; exit 77; }
root=$dir/rootfs
work=$(mktemp -d); trap 'rm -rf "$work"; "$box" stop "$dir" >/dev/null 2>&1 || true' EXIT
"$box" boot "$dir" >/dev/null
in_box() { "$box" run "$dir" "$@"; }
key=lvl:BOXKEY-5150:ef:step

# The vendor's step: registers below /run for its service account; waits for /run/level-go so
# that the test can look at the running unit.
mkdir -p "$root/opt/level/bin"
cat >"$root/opt/level/bin/level" <<'LEVEL'
#!/bin/sh
case "$1 $2" in
"-a install")
    got=${LEVEL_INSTALL_KEY:-}
    [ -n "$got" ] || IFS= read -r got
    [ -n "$got" ] || exit 4
    mkdir -p /run/level || exit 5
    echo "$got" >/run/level/registered || exit 6
    chown _level /run/level/registered || exit 7
    chmod 0640 /run/level/registered || exit 8
    # Its settings folder, which the service account must be able to read.
    mkdir -p /var/lib/level-agent || exit 9
    echo "$got" >/var/lib/level-agent/settings || exit 10
    chown _level /var/lib/level-agent/settings || exit 11
    setpriv --reuid="$(id -u _level)" --regid="$(id -g _level)" --clear-groups \
        cat /var/lib/level-agent/settings >/dev/null || exit 12
    while [ ! -e /run/level-go ]; do sleep 0.05; done
    exit 0 ;;
"--action uninstall")
    rm -rf /run/level /var/lib/level-agent || exit 5
    exit 0 ;;
esac
exit 2
LEVEL
chmod 755 "$root/opt/level/bin/level"
in_box id -u _level >/dev/null 2>&1 || in_box useradd --system --no-create-home _level

# The demo agent: the agent's unit with its ExecStart replaced. It writes the key file as the
# agent does (0600 by its umask, in its state folder) and runs the step in the mode asked.
sed -e 's|^ExecStart=.*|ExecStart=/usr/local/bin/demo-agent|' "$unit" \
    >"$root/etc/systemd/system/demo-agent.service"
cat >"$root/usr/local/bin/demo-agent" <<AGENT
#!/bin/sh
if [ -e /var/lib/demo-go ]; then
    rm -f /var/lib/demo-go
    mkdir -p /var/lib/olvane/step
    mode=\$(cat /etc/demo-mode)
    case \$mode in
    env*) printf 'LEVEL_INSTALL_KEY=%s\n' '$key' >/var/lib/olvane/step/key ;;
    *) printf '%s\n' '$key' >/var/lib/olvane/step/key ;;
    esac
    case \$mode in
    child) /opt/level/bin/level -a install </var/lib/olvane/step/key >/var/lib/olvane/step/output 2>&1 ;;
    *)
        set --
        while IFS= read -r part; do set -- "\$@" "\$part"; done </etc/demo-command-\$mode
        "\$@" ;;
    esac
    echo \$? >/var/lib/demo-status
    rm -rf /var/lib/olvane/step
fi
exec sleep infinity
AGENT
chmod 755 "$root/usr/local/bin/demo-agent"
for mode in input environment; do
    "$form" "$mode" /var/lib/olvane/step/key /var/lib/olvane/step/output 0123456789ab -- -a install \
        >"$root/etc/demo-command-$mode"
done
"$form" input "" /var/lib/olvane/step/output 0123456789ac -- --action uninstall \
    >"$root/etc/demo-command-uninstall"
cp "$root/etc/demo-command-environment" "$root/etc/demo-command-env"
if grep -q -- "$key" "$root"/etc/demo-command-*; then
    echo "the key is in the step's command"; exit 1
fi

failed=0
run_mode() {
    local clean="/run/level /var/lib/level-agent"
    [ "$1" = uninstall ] && clean=
    in_box sh -c "systemctl stop demo-agent.service; rm -rf $clean /run/level-go /var/lib/demo-status
        echo $1 >/etc/demo-mode; touch /var/lib/demo-go
        systemctl daemon-reload; systemctl start demo-agent.service"
}
wait_status() {
    for _ in $(seq 1 200); do
        [ -s "$root/var/lib/demo-status" ] && { cat "$root/var/lib/demo-status"; return; }
        sleep 0.1
    done
    echo none
}
for expected in child:fail input:ok env:ok; do
    IFS=: read -r mode outcome <<<"$expected"
    run_mode "$mode"
    shown=
    if [ "$mode" != child ]; then
        # While the step waits: what other accounts can read of it.
        for _ in $(seq 1 100); do
            shown=$(in_box sh -c "systemctl list-units --plain --no-legend 'olvane-level-step-*'")
            [ -n "$shown" ] && break
            sleep 0.1
        done
        [ -n "$shown" ] || { echo "$mode: no olvane-level-step unit ran"; failed=1; }
        name=$(awk '{print $1; exit}' <<<"$shown")
        if in_box sh -c "systemctl show '$name'; ps -eo args" | grep -q -- "$key"; then
            echo "$mode: the key shows in the unit's properties or a command line"; failed=1
        fi
    fi
    in_box touch /run/level-go
    status=$(wait_status)
    owner=$(in_box stat -c %U /run/level/registered 2>/dev/null || echo none)
    got=$(in_box cat /run/level/registered 2>/dev/null || true)
    echo "$mode: the step exits $status, /run/level/registered owned by $owner"
    if [ "$outcome" = ok ]; then
        if [ "$status" != 0 ] || [ "$owner" != _level ] || [ "$got" != "$key" ]; then
            echo "  expected the step to succeed and register with the key"; failed=1
        fi
    elif [ "$status" = 0 ]; then
        echo "  expected the step to fail inside the agent's sandbox"; failed=1
    fi
done
# The uninstall step: also outside the sandbox, so that it can remove what the install made.
run_mode uninstall
status=$(wait_status)
echo "uninstall: the step exits $status, /run/level $(in_box test -e /run/level && echo remains || echo gone)"
if [ "$status" != 0 ] || in_box test -e /run/level || in_box test -e /var/lib/level-agent; then
    echo "  expected the uninstall step to remove /run/level"; failed=1
fi
in_box sh -c 'systemctl stop demo-agent.service' || true
exit $failed
