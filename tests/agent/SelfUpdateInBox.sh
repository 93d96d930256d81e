#!/usr/bin/env bash
# The agent updates itself under a real systemd: the release package is installed with apt in a
# systemd box, a newer release of the same build (its version raised) is offered by the
# development platform's feed, signed with the development-only key that the box's bundle is
# given, and a person is signed in at the box's console. The agent must fetch it, install it
# outside its own unit, and come back as the new version: dpkg says "install ok installed" at the
# new version, apt is healthy, and the agent that answers is a new process reporting the new
# version from the new files. The agent is killed (-9) while the new release's preinst runs: the
# agent that systemd starts again must leave the fetched package to the dpkg still at work, which
# unpacks it after the preinst. The new agent then installs Level from a vendor package signed for
# the run, whose script writes below /run (read-only to the agent's unit) and starts its service:
# installed, apt healthy, and a reply of success. Last, both packages are purged: /opt stays.
# Prints each one's dpkg state, apt-get check and times, and one "self-update in the systemd box:
# passed|FAILED" line.
# Usage: SelfUpdateInBox.sh DEB DEVPLATFORM AGENT_CALL BOX_TOOL BOX_DIR
# The box is created in BOX_DIR when it has none (Debian's archive must be reachable).
set -euo pipefail
deb=$(realpath "$1"); platform=$(realpath "$2"); call=$(realpath "$3"); box=$(realpath "$4")
dir=$(realpath -m "$5"); root=$dir/rootfs
# Packed again as the package was: dpkg-deb lists every folder of the tree, /opt too, which a
# purge then takes; it is taken out again unless the package itself lists it.
system_folders=$(realpath "$(dirname "$0")/../../cmake/deb/SystemFolders.cmake")
lists_opt=$(dpkg-deb --contents "$deb" | awk '$6 == "./opt/"')
repack() {
    dpkg-deb --root-owner-group -Zgzip -z1 --build "$1" "$2" >/dev/null
    [ -n "$lists_opt" ] || cmake -DCPACK_PACKAGE_FILES="$2" -P "$system_folders"
}
begin=$SECONDS
say() { echo "self-update in the systemd box: $*"; }
fail() {
    "$box" run "$dir" journalctl --no-pager -n 30 -u net.olvane.agent.service -u 'olvane-dpkg-*' \
        2>/dev/null || true
    say "FAILED ($*)"
    exit 1
}
if [ ! -x "$root/lib/systemd/systemd" ]; then
    "$box" create "$dir" libpam-systemd >/dev/null
    say "box created in $((SECONDS - begin)) s"
fi
work=$(mktemp -d)
feed_pid=; site_pid=
cleanup() {
    for child in $feed_pid $site_pid; do
        kill "$child" 2>/dev/null && wait "$child" 2>/dev/null
    done
    "$box" stop "$dir" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
in_box() { "$box" run "$dir" "$@"; }
# The agent's socket lives in the box's /run: the call runs in the box's namespaces, from here.
agent_call() {
    # The box's processes are hidden from this machine's /proc, where a leak check would look.
    ASAN_OPTIONS=detect_leaks=0 nsenter -t "$(cat "$dir/pid")" -m -p -- \
        "$call" "$root/run/olvane/agent.sock" "$@" 2>"$work/call.err"
}
# A top-level field of the status reply (JSON), empty when there is none.
status_field() {
    python3 -c 'import json, sys
try: print(json.load(sys.stdin).get(sys.argv[1], ""))
except ValueError: pass' "$1"
}

"$box" boot "$dir" >/dev/null
# What an earlier run left: the agent, its settings for the feed and the person at the console,
# and the box's other tests' package (which would keep /opt through the purge at the end).
in_box sh -c 'systemctl stop console-person.service 2>/dev/null; systemctl reset-failed 2>/dev/null
    dpkg --purge level olvane demo-agent >/dev/null 2>&1; rm -rf /etc/olvane /etc/olvane-dev-feed /run/level
    rm -rf /etc/systemd/system/net.olvane.agent.service.d /var/lib/olvane /var/lib/olvane-test-*
    systemctl daemon-reload' ||
    true
in_box dpkg-query -W -f='${Status}' olvane 2>/dev/null | grep -q ' installed$' &&
    fail "an earlier run's package couldn't be removed"
if ! in_box dpkg-query -W -f='${Status}' libpam-systemd 2>/dev/null | grep -q ' installed$'; then
    in_box sh -c 'apt-get update -q >/dev/null; DEBIAN_FRONTEND=noninteractive apt-get install -y -q libpam-systemd >/dev/null'
fi
id_ok=$(in_box id -u person 2>/dev/null || true)
[ -n "$id_ok" ] || in_box useradd --create-home person

# The newer release: the same files, with the package's and the bundle's version raised.
old=$(dpkg-deb --field "$deb" Version)
new=$old.1
dpkg-deb --raw-extract "$deb" "$work/new"
plist=$work/new/opt/olvane/Olvane.app/Contents/Info.plist
sed -i "s/^Version: .*/Version: $new/" "$work/new/DEBIAN/control"
sed -i "/<key>CFBundleShortVersionString<\/key>/{n;s|<string>.*</string>|<string>$new</string>|}" "$plist"
grep -q "<string>$new</string>" "$plist" || fail "the bundle's version couldn't be raised"
# Its preinst says it runs and waits to be let go, so that the agent is killed right there.
preinst=$work/new/DEBIAN/preinst
{
    echo '#!/bin/sh'
    echo 'touch /var/lib/olvane-test-preinst'
    echo 'while [ ! -e /var/lib/olvane-test-go ]; do sleep 0.1; done'
    if [ -f "$preinst" ]; then sed 1d "$preinst"; fi
} >"$work/preinst"
install -m 0755 "$work/preinst" "$preinst"
(cd "$work/new" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
    xargs -0 md5sum >DEBIAN/md5sums)
repack "$work/new" "$work/olvane_$new.deb"

# The development platform's feed offers the newer release. The release installed first is the
# same package whose bundle names the feed and the development key (the platform writes them
# into a bundle no package holds, so into the unpacked package before it is built again), and the
# agent's unit trusts the feed's own root.
dpkg-deb --raw-extract "$deb" "$work/old"
"$platform" --offer-update-package "$work/olvane_$new.deb" \
    --update-info-plist "$work/old/opt/olvane/Olvane.app/Contents/Info.plist" \
    >"$work/platform.out" 2>"$work/platform.err" &
feed_pid=$!
for _ in $(seq 1 100); do
    grep -q '^ready ' "$work/platform.out" && break
    kill -0 "$feed_pid" 2>/dev/null || break
    sleep 0.1
done
grep -q '^ready ' "$work/platform.out" || fail "the development platform didn't start: $(tail -n 3 "$work/platform.err")"
(cd "$work/old" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
    xargs -0 md5sum >DEBIAN/md5sums)
repack "$work/old" "$work/olvane_$old.deb"

"$box" cp "$dir" "$work/olvane_$old.deb" /root/olvane.deb
in_box sh -c 'apt-get update -q >/dev/null 2>&1 || true
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q /root/olvane.deb >/dev/null 2>&1' ||
    fail "apt couldn't install $deb"
installed_at=$SECONDS
ca=$(sed -n 's/.*SSL_CERT_FILE=\([^)]*\)).*/\1/p' "$work/platform.err")
"$box" cp "$dir" "$ca" /etc/olvane-dev-feed/ca.crt
mkdir -p "$root/etc/systemd/system/net.olvane.agent.service.d"
printf '[Service]\nEnvironment=SSL_CERT_FILE=/etc/olvane-dev-feed/ca.crt\n' \
    >"$root/etc/systemd/system/net.olvane.agent.service.d/dev-feed.conf"
in_box sh -c 'systemctl daemon-reload; systemctl restart net.olvane.agent.service'
# A person signed in at seat0: updates install only while someone is at the console.
in_box systemd-run --quiet --unit=console-person -p PAMName=login -p User=person \
    -p Environment=XDG_SEAT=seat0 -p Environment=XDG_VTNR=1 -p Environment=XDG_SESSION_TYPE=tty \
    -p Environment=XDG_SESSION_CLASS=user sleep infinity

before=
for _ in $(seq 1 300); do
    before=$(agent_call getStatusWithReply: || true)
    [ -n "$before" ] && break
    sleep 0.1
done
[ -n "$before" ] || fail "the installed agent doesn't answer: $(cat "$work/call.err")"
old_pid=$(status_field pid <<<"$before")
echo "before: dpkg '$(in_box dpkg-query -W -f='${Status} ${Version}' olvane)'," \
    "status reports $(status_field version <<<"$before") (pid $old_pid)"

# Sooner than its own schedule; false when a check is already under way.
agent_call checkForUpdatesWithReply: >/dev/null || true
until_seconds=$((SECONDS + 180))
while [ ! -e "$root/var/lib/olvane-test-preinst" ] && [ $SECONDS -lt $until_seconds ]; do
    sleep 0.2
done
[ -e "$root/var/lib/olvane-test-preinst" ] || fail "the new release's preinst never ran"
in_box kill -9 "$old_pid"
# systemd starts the agent again (after RestartSec) while dpkg waits in the preinst.
restarted=; said=
until_seconds=$((SECONDS + 60))
while [ $SECONDS -lt $until_seconds ]; do
    now=$(agent_call getStatusWithReply: || true)
    restarted=$(status_field pid <<<"$now")
    said=$(python3 -c 'import json, sys
try: print(json.load(sys.stdin).get("update", {}).get("message", ""))
except ValueError: pass' <<<"$now")
    [ -n "$restarted" ] && [ "$restarted" != "$old_pid" ] && [ -n "$said" ] && break
    sleep 0.2
done
echo "killed in the preinst: dpkg '$(in_box dpkg-query -W -f='${Status} ${Version}' olvane)'," \
    "the agent started again (pid $restarted) says: $said"
case $said in
"dpkg was at work when the update folder was looked at"*) ;;
*) fail "the agent started again during the install says '$said'" ;;
esac
touch "$root/var/lib/olvane-test-go"
state=; now=; pid=; main=
until_seconds=$((SECONDS + 180))
while [ $SECONDS -lt $until_seconds ]; do
    state=$(in_box dpkg-query -W -f='${Status} ${Version}' olvane 2>/dev/null || true)
    now=$(agent_call getStatusWithReply: || true)
    pid=$(status_field pid <<<"$now")
    if [ "$state" = "install ok installed $new" ] && [ -n "$pid" ] && [ "$pid" != "$old_pid" ] &&
        [ "$pid" != "$restarted" ]; then
        break
    fi
    sleep 0.3
done
main=$(in_box systemctl show --property=MainPID --value net.olvane.agent.service)
exe=$(in_box readlink "/proc/$main/exe" || true)
apt=0
in_box apt-get check >"$work/apt-check" 2>&1 || apt=$?
audit=$(in_box dpkg --audit 2>&1 || true)
version=$(status_field version <<<"$now")
echo "after: dpkg '$state', apt-get check exits $apt, status reports $version (pid $pid," \
    "the unit's main process $main runs $exe)"
echo "time: $((installed_at - begin)) s to boot and install, $((SECONDS - installed_at)) s to update"
[ "$state" = "install ok installed $new" ] || fail "dpkg says '$state', not 'install ok installed $new'"
[ "$apt" = 0 ] && [ -z "$audit" ] || fail "apt-get check: $(tail -n 2 "$work/apt-check") $audit"
[ "$version" = "$new" ] || fail "the agent reports $version, not $new"
[ "$pid" = "$main" ] && [ "$pid" != "$old_pid" ] && [ "$pid" != "$restarted" ] ||
    fail "the answering agent isn't the unit's new process"
# The link is shown from the box's root or from this machine's; a replaced file ends "(deleted)".
case $exe in
*/opt/olvane/Olvane.app/Contents/MacOS/olvane-agent) ;;
*) fail "the agent runs $exe" ;;
esac

# Level from its vendor's signed package, through the updated agent: the package's script writes
# below /run, which the agent's own unit keeps read-only.
level_begin=$SECONDS
mkdir -p "$work/level/DEBIAN" "$work/level/opt/level/bin" "$work/level/lib/systemd/system" \
    "$work/level/usr/bin" "$work/site/stable" "$work/gnupg"
# The vendor's program: its install step reads the key; run by its unit, it stays.
cat >"$work/level.c" <<'LEVEL'
#include <stdio.h>
#include <string.h>
#include <unistd.h>
int main(int argc, char** argv)
{
    char key[256];
    if (argc > 2 && strcmp(argv[1], "-a") == 0) {
        return strcmp(argv[2], "install") == 0 && fgets(key, sizeof key, stdin) == NULL ? 1 : 0;
    }
    for (;;) {
        pause();
    }
}
LEVEL
cc -O2 -o "$work/level/opt/level/bin/level" "$work/level.c"
ln -s /opt/level/bin/level "$work/level/usr/bin/level"
printf '[Unit]\nDescription=Level\n[Service]\nExecStart=/opt/level/bin/level\n[Install]\nWantedBy=multi-user.target\n' \
    >"$work/level/lib/systemd/system/level.service"
arch=$(in_box dpkg --print-architecture)
maintainer='Level Vendor <packages@level.test>'
printf 'Package: level\nVersion: 2.4.1-1\nArchitecture: %s\nMaintainer: %s\nDescription: remote monitoring\n' \
    "$arch" "$maintainer" >"$work/level/DEBIAN/control"
printf '#!/bin/sh\nset -e\nmkdir -p /run/level\ntouch /run/level/configured\nsystemctl enable level.service\nsystemctl start level.service\n' \
    >"$work/level/DEBIAN/postinst"
chmod 755 "$work/level/DEBIAN/postinst"
(cd "$work/level" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
    xargs -0 md5sum >DEBIAN/md5sums)
dpkg-deb --root-owner-group --build "$work/level" "$work/site/stable/level-linux-$arch.deb" >/dev/null
# The vendor's signing key: made for this run only.
export GNUPGHOME=$work/gnupg
chmod 700 "$GNUPGHOME"
gpg --batch --quiet --pinentry-mode loopback --passphrase '' --quick-generate-key 'Level Vendor <packages@level.test>' ed25519 sign never
gpg --batch --quiet --output "$work/site/stable/level-linux-$arch.deb.sig" \
    --detach-sign "$work/site/stable/level-linux-$arch.deb"
gpg --batch --quiet --export >"$work/level-vendor.gpg"
gpgconf --kill gpg-agent
# The vendor's site: https on 127.0.0.1 with a root of its own.
. "$(dirname "$0")/VendorSite.sh"
start_vendor_site "$work"
cat "$ca" "$work/site.crt" >"$work/roots.crt"
"$box" cp "$dir" "$work/roots.crt" /etc/olvane-dev-feed/ca.crt
"$box" cp "$dir" "$work/level-vendor.gpg" /etc/olvane/level-vendor.gpg
cat >"$root/etc/olvane/agent.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>LevelDownloadSite</key><string>https://127.0.0.1:$site_port</string>
<key>LevelMaintainer</key><string>$(sed 's/</\&lt;/; s/>/\&gt;/' <<<"$maintainer")</string>
</dict></plist>
PLIST
chmod 600 "$root/etc/olvane/agent.plist"
in_box systemctl restart net.olvane.agent.service
reply=
for _ in $(seq 1 100); do
    reply=$(agent_call installLevelWithInstallKey:withReply: level-demo-key-0001) && break
    sleep 0.2
done
kill "$site_pid" 2>/dev/null || true
level_state=$(in_box dpkg-query -W -f='${Status} ${Version}' level 2>/dev/null || true)
level_apt=0
in_box apt-get check >"$work/apt-check" 2>&1 || level_apt=$?
level_audit=$(in_box dpkg --audit 2>&1 || true)
wrote=no
in_box test -e /run/level/configured && wrote=yes
active=$(in_box systemctl is-active level.service || true)
echo "Level: the agent replied $reply; dpkg '$level_state', apt-get check exits $level_apt," \
    "/run/level written: $wrote, level.service $active ($((SECONDS - level_begin)) s)"
[ "$level_state" = "install ok installed 2.4.1-1" ] || fail "dpkg says '$level_state' for Level"
[ "$level_apt" = 0 ] && [ -z "$level_audit" ] || fail "apt-get check after Level: $(tail -n 2 "$work/apt-check") $level_audit"
[ "$wrote" = yes ] && [ "$active" = active ] || fail "Level's package script didn't finish"
[ "$reply" = null ] || fail "the agent answered the install with $reply"

# The purge leaves /opt, base-files' folder, even when nothing else is in it.
in_box dpkg --purge level >/dev/null 2>&1 || true
purged=0
in_box dpkg --purge olvane >"$work/purge" 2>&1 || purged=$?
left=$(in_box dpkg-query -W -f='${Status}' olvane 2>/dev/null || true)
opt=absent
in_box test -d /opt && opt=present
echo "purge: dpkg exits $purged, '$left', /opt $opt"
[ "$purged" = 0 ] && { [ -z "$left" ] || [ "$left" = "unknown ok not-installed" ]; } ||
    fail "the purge: $(tail -n 2 "$work/purge") '$left'"
[ "$opt" = present ] || fail "the purge took /opt"
say passed
