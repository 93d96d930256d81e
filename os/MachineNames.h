// MachineNames: this machine's host and computer names and the current user's login and full name.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace olvane {

/// The names that identify this machine and its user. Read once by whoever needs them; tests build
/// the value directly.
struct MachineNames
{
    /// The name the machine announces on the local network, without ".local": the first label
    /// of the kernel host name. Absent when the system has none or only "localhost".
    std::optional<QString> localHostName;
    /// The name the user gave the machine: PRETTY_HOSTNAME of /etc/machine-info, when set.
    std::optional<QString> computerName;
    /// The current user's login name; empty when the system does not know the user.
    QString loginName;
    /// The current user's full name from the account's GECOS field; empty when not set.
    QString fullName;

    /// Reads the live system. /etc/machine-info is read under $OLVANE_ROOT when that is set.
    static MachineNames current();

    friend bool operator==(const MachineNames&, const MachineNames&) = default;
};

/// The value assigned to `key` in a file of shell-style assignments (machine-info, os-release):
/// quoted or bare, the last assignment winning, trimmed; nothing when the key is not assigned.
std::optional<QString> shellAssignment(const QByteArray& text, const QString& key);

/// The PRETTY_HOSTNAME value of an /etc/machine-info text (shell-style assignments, quoted or
/// not); nothing when the key is absent or its value is blank.
std::optional<QString> prettyHostnameFromMachineInfo(const QByteArray& text);

/// The full name in a GECOS field: the part before the first comma, with "&" standing for the
/// login name with its first letter capitalised, as finger(1) reads it; trimmed.
QString fullNameFromGecos(const QString& gecos, const QString& loginName);

/// The local host name for a kernel host name: its first label, nothing for an empty name or
/// "localhost".
std::optional<QString> localHostNameFromHostname(const QString& hostname);

/// This machine's local host name, from the kernel host name.
std::optional<QString> currentLocalHostName();

} // namespace olvane
