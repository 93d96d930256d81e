#!/usr/bin/env bash
# A package install started from inside the agent's real unit (its sandbox, its capabilities, a
# restart of it by the package's own maintainer script) under a real systemd: run as a transient
# unit, the way the agent runs dpkg, it ends installed with apt healthy and the script's write
# below /run done; run as the unit's own child, as the agent once did, the restart cuts dpkg
# short; and the unit starts without /opt. Needs a systemd box (../shared/tools/systemd-box
# create DIR); skipped (77) without one.
# Usage: UnitInstall.sh FORM_TOOL UNIT_FILE BOX_TOOL BOX_DIR (FORM_TOOL prints the agent's form).
set -euo pipefail
form=$1; unit=$2; box=$3; dir=$(realpath -m "$4")
[ -x "$box" ] && [ -x "$dir/rootfs/lib/systemd/systemd" ] || { echo "no systemd box at $dir"; exit 77; }
root=$dir/rootfs
work=$(mktemp -d); trap 'rm -rf "$work"; "$box" stop "$dir" >/dev/null 2>&1 || true' EXIT
"$box" boot "$dir" >/dev/null

mkdir -p "$work/pkg/DEBIAN" "$work/pkg/opt/demo"
printf 'Package: demo-agent\nVersion: 1.0\nArchitecture: all\nMaintainer: Demo <d@example.test>\nDescription: demo\n' \
    >"$work/pkg/DEBIAN/control"
printf '#!/bin/sh\nset -e\nmkdir -p /run/level\ndeb-systemd-invoke restart demo-agent.service\ntouch /var/lib/demo-configured\n' \
    >"$work/pkg/DEBIAN/postinst"
chmod 755 "$work/pkg/DEBIAN/postinst"
echo demo >"$work/pkg/opt/demo/file"
dpkg-deb --root-owner-group --build "$work/pkg" "$root/root/demo.deb" >/dev/null
sed -e 's|^ExecStart=.*|ExecStart=/usr/local/bin/demo-agent|' "$unit" >"$root/etc/systemd/system/demo-agent.service"
cat >"$root/usr/local/bin/demo-agent" <<'AGENT'
#!/bin/sh
if [ -e /var/lib/demo-go ]; then
    rm -f /var/lib/demo-go
    case $(cat /etc/demo-mode) in
    child) DEBIAN_FRONTEND=noninteractive dpkg --install /root/demo.deb >/var/lib/demo-out 2>&1 ;;
    transient)
        set --
        while IFS= read -r part; do set -- "$@" "$part"; done </etc/demo-command
        "$@" ;;
    esac
fi
exec sleep infinity
AGENT
chmod 755 "$root/usr/local/bin/demo-agent"
"$form" olvane-dpkg-demo /var/lib/demo-out -- /usr/bin/dpkg --install /root/demo.deb \
    >"$root/etc/demo-command"
failed=0
# The unit starts on a system without /opt, as the demo package's removal below leaves this one
# (nothing else owns /opt here).
rm -rf "$root/opt"
"$box" run "$dir" sh -c "rm -f /var/lib/demo-go; systemctl daemon-reload; systemctl start demo-agent.service" || true
if "$box" run "$dir" systemctl is-active -q demo-agent.service; then
    echo "without /opt: the unit runs"
else
    echo "without /opt: the unit doesn't start"; failed=1
    "$box" run "$dir" systemctl status --no-pager demo-agent.service | tail -n 3 || true
fi
mkdir -p "$root/opt"
for expected in "child:install ok half-configured:100" "transient:install ok installed:0"; do
    IFS=: read -r mode status check <<<"$expected"
    "$box" run "$dir" sh -c "systemctl stop demo-agent.service; dpkg --configure -a >/dev/null 2>&1;
        dpkg --purge demo-agent >/dev/null 2>&1; rm -rf /var/lib/demo-configured /run/level
        echo $mode >/etc/demo-mode; touch /var/lib/demo-go
        systemctl daemon-reload; systemctl start demo-agent.service"
    for _ in $(seq 1 100); do
        got=$("$box" run "$dir" dpkg-query -W -f='${Status}' demo-agent 2>/dev/null || true)
        [ "$got" = "$status" ] && "$box" run "$dir" systemctl is-active -q demo-agent.service && break
        sleep 0.1
    done
    apt=0; "$box" run "$dir" apt-get check >/dev/null 2>&1 || apt=$?
    echo "$mode: dpkg says '$got', apt-get check exits $apt"
    if [ "$got" != "$status" ] || [ "$apt" != "$check" ]; then
        echo "  expected '$status' and $check"; failed=1
    fi
    if [ "$mode" = transient ] && ! "$box" run "$dir" test -d /run/level -a -e /var/lib/demo-configured; then
        echo "  the maintainer script didn't finish"; failed=1
    fi
done
exit $failed
