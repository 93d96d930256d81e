// StateParsers: how the state readers read what the tools and files say, as pure functions: this
// computer's sources (apt, GNOME's settings, the display manager, sysfs) and the other system's
// tool outputs, which the same answers are defined by.
#pragma once

#include "os/state/StateReaders.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace olvane {

// This computer's sources.

/// The packages of `apt list --upgradable` (C locale), one "name version" text each, in apt's
/// order; the empty list when apt lists none. Nothing for text that is not such a listing.
std::optional<QStringList> parseAptUpgradable(const QString& text);

/// The packages of the same listing whose suites include a security archive's ("bookworm-security",
/// "oldstable-security"), one "name version" text each; as parseAptUpgradable otherwise.
std::optional<QStringList> parseAptSecurityUpgradable(const QString& text);

/// The first setting of an `apt-config dump` text that lets apt install packages it cannot
/// verify (`APT::Get::AllowUnauthenticated` or `Acquire::AllowInsecureRepositories` true as apt
/// reads a boolean), as "<name> \"<value>\""; nothing when none does.
std::optional<QString> aptConfigAllowsUnsigned(const QString& dump);
/// The first source of an apt sources text that apt takes without checking its signature, as its
/// URI; nothing when none does. Read as apt reads it: `deb822` is the ".sources" form ("Trusted:
/// yes"; apt 2.6 takes no Allow-Insecure field there), else the one-line ".list" form ("deb
/// [trusted=yes] ..." or "allow-insecure=yes", option names case-sensitive). Values are apt's
/// booleans: 0 or 1 in C's notation, or its words in any case.
std::optional<QString> aptSourceAllowsUnsigned(const QString& text, bool deb822);
/// The version of a ClamAV signature database from its header ("ClamAV-VDB:<date>:<version>:
/// ..."), the first 512 bytes of a .cvd or .cld file; nothing for anything else.
std::optional<QString> clamavDatabaseVersion(const QByteArray& header);

/// A gsettings value of type uint32 or int ("uint32 300", "300"); nothing for anything else.
std::optional<qint64> gsettingsInteger(const QString& text);
/// A gsettings boolean ("true", "false"); nothing for anything else.
std::optional<bool> gsettingsBoolean(const QString& text);
/// The screen lock from GNOME's idle delay (seconds; 0 = never) and lock setting: enabled when
/// locking is on and the delay is above 0, minutes as `screenLockFromIdleSeconds`. A value that
/// could not be read counts as not enabled.
ScreenLockSettings screenLockFromDesktop(std::optional<qint64> idleDelaySeconds,
                                         std::optional<bool> lockEnabled);
/// Seconds of idle time to the setting: above 0 is enabled, with 1 minute below 60 s and the
/// whole minutes otherwise; 0 or less is not enabled, 0 minutes.
ScreenLockSettings screenLockFromIdleSeconds(qint64 seconds);

/// The `allow-guest` setting of one LightDM configuration text, in its seat sections
/// ("[Seat:*]", "[Seat:name]", the older "[SeatDefaults]"); the last one counts. Nothing when the
/// text does not set it.
std::optional<bool> lightdmAllowGuest(const QString& text);

/// Whether `name` can be an interface name (1 to 15 bytes, no "/", not "." or ".."), so that it
/// can name a folder below /sys/class/net.
bool isInterfaceName(const QString& name);
/// A sysfs counter ("1234\n"); nothing for anything else.
std::optional<std::uint64_t> sysfsCounter(const QByteArray& text);

/// "42m", "5h 7m", "1 day, 3h", "12 days, 0h" from days since boot.
QString formatUptime(double days);

// The other system's tool outputs, which define the answers above.

/// A disk-encryption status text says encryption is on: one of its lines is exactly "FileVault is
/// On." (case and the final stop aside). "Decryption in progress", "Off", an error text or
/// anything else is not on.
bool fileVaultStatusOn(const QString& text);
/// A profiler text says the disk is encrypted: one of its lines is exactly "FileVault: On" or
/// "Encrypted: Yes" (case aside).
bool fileVaultProfilerOn(const QString& text);
/// The idle time of the screen saver's settings read as whole seconds (an optional sign, digits
/// only); a parse failure is not enabled.
ScreenLockSettings screenLockFromIdleTime(const QString& text);
/// Guest login is on when the trimmed output is exactly "1".
bool guestEnabledFromDefaults(const QString& text);
/// The members of a directory-service group listing, "root" left out, in order.
QStringList adminMembersFromGroupListing(const QString& text);
/// The assessment policy is on: the lower-cased text holds "assessments enabled".
bool gatekeeperEnabledFromStatus(const QString& text);
/// The lower-cased text holds "stealth mode is on" or "stealth mode enabled".
bool stealthModeOn(const QString& text);
/// The labels of a software-update listing; the empty list for "No new software available";
/// nothing for anything else.
std::optional<QStringList> parsePendingUpdates(const QString& text);
/// "Couldn't check this: apt didn't answer.", "System is up to date" or "Pending updates: " and the
/// first three entries, with " and N more" after them when there are more.
QString pendingUpdatesSummary(const std::optional<QStringList>& updates);

} // namespace olvane
