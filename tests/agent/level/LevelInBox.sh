#!/usr/bin/env bash
# Level installed by the real agent in its real unit under a real systemd, cut short and refused
# the ways a computer cuts and refuses it: the agent killed (-9) in Level's preinst and in its
# postinst (dpkg runs on in its own unit), an upgrade whose postinst fails over a stopped Level,
# and another process holding dpkg's frontend lock. Prints one line each (reply, dpkg's state,
# whether Level's install step got the key, the agent's last result) and fails unless: the key
# reaches Level after a kill, the failed upgrade leaves the Level that was there, and the busy
# lock is answered as such with nothing changed.
# Usage: LevelInBox.sh AGENT_BUNDLE AGENT_CALL UNIT_FILE BOX_TOOL BOX_DIR [report]
# ("report" prints the lines without failing, to compare builds). Skipped (77) without a box.
set -euo pipefail
app=$(realpath "$1"); call=$(realpath "$2"); unit=$3; box=$4; dir=$(realpath -m "$5")
report=${6:-}
[ -x "$box" ] && [ -x "$dir/rootfs/lib/systemd/systemd" ] || { echo "no systemd box at $dir"; exit 77; }
root=$dir/rootfs
work=$(mktemp -d)
site_pid=; holder=
cleanup() {
    [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null
    "$box" stop "$dir" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
in_box() { "$box" run "$dir" "$@"; }
"$box" boot "$dir" >/dev/null
key=lvl:BOXKEY-8086:gh:level
agent_call() {
    ASAN_OPTIONS=detect_leaks=0 timeout 200 nsenter -t "$(cat "$dir/pid")" -m -p -- \
        "$call" "$root/run/olvane/agent.sock" "$@" 2>>"$work/call.err"
}
level_field() {
    python3 -c 'import json, sys
try: print(json.load(sys.stdin).get("level", {}).get(sys.argv[1], ""))
except ValueError: pass' "$1"
}
libs="libasan8 libubsan1 libicu72 libplist3 libqcoro6core0 libqcoro6dbus0 libqcoro6network0
    libqt6core6 libqt6dbus6 libqt6gui6 libqt6network6 libsodium23 passwd procps"
# shellcheck disable=SC2086
if ! in_box dpkg-query -W $libs >/dev/null 2>&1; then
    in_box sh -c "apt-get update -q >/dev/null; DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $(echo $libs) >/dev/null"
fi

# The agent from this build, in the unit it ships with.
rm -rf "$root/opt/olvane"; mkdir -p "$root/opt/olvane"
cp -a "$app" "$root/opt/olvane/Olvane.app"
cp "$unit" "$root/etc/systemd/system/net.olvane.agent.service"
mkdir -p "$root/etc/systemd/system/net.olvane.agent.service.d"
printf '[Service]\nEnvironment=SSL_CERT_FILE=/etc/olvane-site/ca.crt ASAN_OPTIONS=detect_leaks=0\n' \
    >"$root/etc/systemd/system/net.olvane.agent.service.d/site.conf"

# The vendor's program: its install step records the key below /run; run by its unit, it stays.
cat >"$work/level.c" <<'LEVEL'
#include <stdio.h>
#include <string.h>
#include <unistd.h>
int main(int argc, char** argv)
{
    char key[256] = {0};
    if (argc > 2 && strcmp(argv[1], "-a") == 0) {
        if (fgets(key, sizeof key, stdin) == NULL) return 1;
        FILE* out = fopen("/run/level-key", "w");
        if (!out) return 2;
        fputs(key, out);
        fclose(out);
        return 0;
    }
    if (argc > 2) return 0;
    for (;;) pause();
}
LEVEL
cc -O2 -o "$work/level" "$work/level.c"
arch=$(in_box dpkg --print-architecture)
maintainer='Level Vendor <packages@level.test>'
export GNUPGHOME=$work/gnupg
mkdir -p "$GNUPGHOME"; chmod 700 "$GNUPGHOME"
gpg --batch --quiet --pinentry-mode loopback --passphrase '' --quick-generate-key "$maintainer" ed25519 sign never
gpg --batch --quiet --export >"$work/level-vendor.gpg"
# package VERSION PREINST POSTINST: the signed package the site serves next.
package() {
    local tree=$work/pkg-$RANDOM
    mkdir -p "$tree/DEBIAN" "$tree/opt/level/bin" "$tree/lib/systemd/system" "$tree/usr/bin"
    cp "$work/level" "$tree/opt/level/bin/level"
    ln -s /opt/level/bin/level "$tree/usr/bin/level"
    printf '[Unit]\nDescription=Level\n[Service]\nExecStart=/opt/level/bin/level\n[Install]\nWantedBy=multi-user.target\n' \
        >"$tree/lib/systemd/system/level.service"
    printf 'Package: level\nVersion: %s\nArchitecture: %s\nMaintainer: %s\nDescription: remote monitoring\n' \
        "$1" "$arch" "$maintainer" >"$tree/DEBIAN/control"
    if [ -n "$2" ]; then printf '#!/bin/sh\n%s\n' "$2" >"$tree/DEBIAN/preinst"; chmod 755 "$tree/DEBIAN/preinst"; fi
    printf '#!/bin/sh\nset -e\n%s\nsystemctl enable level.service >/dev/null 2>&1\nsystemctl start level.service\n' "$3" \
        >"$tree/DEBIAN/postinst"
    chmod 755 "$tree/DEBIAN/postinst"
    (cd "$tree" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
        xargs -0 md5sum >DEBIAN/md5sums)
    mkdir -p "$work/site/stable"
    dpkg-deb --root-owner-group --build "$tree" "$work/site/stable/level-linux-$arch.deb" >/dev/null
    rm -f "$work/site/stable/level-linux-$arch.deb.sig"
    gpg --batch --quiet --output "$work/site/stable/level-linux-$arch.deb.sig" \
        --detach-sign "$work/site/stable/level-linux-$arch.deb"
}
. "$(dirname "$0")/../VendorSite.sh"
start_vendor_site "$work"
"$box" cp "$dir" "$work/site.crt" /etc/olvane-site/ca.crt
"$box" cp "$dir" "$work/level-vendor.gpg" /etc/olvane/level-vendor.gpg
cat >"$root/etc/olvane/agent.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>LevelDownloadSite</key><string>https://127.0.0.1:$site_port</string>
<key>LevelMaintainer</key><string>$(sed 's/</\&lt;/; s/>/\&gt;/' <<<"$maintainer")</string>
</dict></plist>
PLIST
chmod 600 "$root/etc/olvane/agent.plist"

status() { agent_call getStatusWithReply: || true; }
wait_agent() {
    local until=$((SECONDS + 40))
    while [ $SECONDS -lt $until ]; do
        [ -n "$(status)" ] && return 0
        sleep 0.2
    done
    return 1
}
# A computer without Level and an agent that just started.
fresh() {
    in_box sh -c 'systemctl stop net.olvane.agent.service level.service 2>/dev/null
        dpkg --configure -a >/dev/null 2>&1; dpkg --purge level >/dev/null 2>&1
        rm -rf /run/level-* /var/lib/olvane /opt/level; systemctl reset-failed 2>/dev/null
        systemctl daemon-reload; systemctl start net.olvane.agent.service' || true
    wait_agent || { echo "the agent doesn't answer: $(tail -n 3 "$work/call.err")"; exit 1; }
}
failed=0
expect() { if [ "$1" != "$2" ]; then echo "  expected $3"; failed=1; fi; }
dpkg_state() { in_box dpkg-query -W -f='${Status} ${Version}' level 2>/dev/null || echo none; }
key_given() { [ "$(in_box cat /run/level-key 2>/dev/null)" = "$key" ] && echo yes || echo no; }

for where in preinst postinst; do
    fresh
    begin=$SECONDS
    hold='touch /run/level-'$where'; while [ ! -e /run/level-go ]; do sleep 0.1; done'
    if [ $where = preinst ]; then package 2.4.1-1 "$hold" ""; else package 2.4.1-1 "" "$hold"; fi
    agent_call installLevelWithInstallKey:withReply: "$key" >"$work/reply" 2>/dev/null &
    reached=no
    until=$((SECONDS + 60))
    while [ $SECONDS -lt $until ]; do
        in_box test -e "/run/level-$where" && { reached=yes; break; }
        sleep 0.2
    done
    main=$(in_box systemctl show --property=MainPID --value net.olvane.agent.service)
    in_box kill -9 "$main"
    sleep 1
    # The agent comes back while dpkg still waits in Level's script.
    wait_agent || true
    during=$(status | level_field lastResult)
    in_box touch /run/level-go
    last=
    until=$((SECONDS + 40))
    while [ $SECONDS -lt $until ]; do
        last=$(status | level_field lastResult)
        case $last in Installed*|Couldn*|Olvane*) break ;; esac
        sleep 0.5
    done
    state=$(dpkg_state); given=$(key_given)
    echo "killed in $where (script reached: $reached): dpkg '$state', key given to Level: $given," \
        "status while dpkg ran: '$during', then: '$last' ($((SECONDS - begin)) s)"
    expect "$state" "install ok installed 2.4.1-1" "Level installed"
    expect "$given" yes "the key given to Level"
done

fresh
package 2.4.1-1 "" ""
first=$(agent_call installLevelWithInstallKey:withReply: "$key" || true)
in_box systemctl stop level.service
package 2.5.0-1 "" "exit 1"
begin=$SECONDS
reply=$(agent_call installLevelWithInstallKey:withReply: "$key" || true)
state=$(dpkg_state)
echo "failed upgrade over a stopped 2.4.1-1 (first install replied $first): replied $reply; dpkg '$state'" \
    "($((SECONDS - begin)) s)"
expect "$state" "install ok installed 2.4.1-1" "the Level that was there"

fresh
package 2.4.1-1 "" ""
in_box sh -c 'exec perl -e "use Fcntl; open(my \$f, \">>\", \"/var/lib/dpkg/lock-frontend\") or die; my \$l = pack(\"ssx4qqix4\", F_WRLCK, 0, 0, 0, 0); fcntl(\$f, F_SETLKW, \$l) or die; \$| = 1; print \"held \$\$\\n\"; sleep 600"' \
    >"$work/holder" 2>&1 &
holder=$!
for _ in $(seq 1 50); do grep -q held "$work/holder" && break; sleep 0.1; done
begin=$SECONDS
reply=$(agent_call installLevelWithInstallKey:withReply: "$key" || true)
state=$(dpkg_state)
in_box kill "$(sed -n 's/^held //p' "$work/holder")" 2>/dev/null || true
kill "$holder" 2>/dev/null || true
echo "dpkg's lock held by another process: replied $reply; dpkg '$state'" \
    "($((SECONDS - begin)) s)"
case $reply in *"another installation"*) ;; *) echo "  expected the busy reply"; failed=1 ;; esac
expect "$state" none "nothing installed"
in_box sh -c 'systemctl stop net.olvane.agent.service level.service 2>/dev/null; dpkg --purge level >/dev/null 2>&1' || true
[ -n "$report" ] && exit 0
exit $failed
