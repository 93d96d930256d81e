// ProcessTable: this machine's processes, read from the kernel's process folder (/proc).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace olvane {

/// One process as the kernel lists it.
struct ProcessEntry
{
    std::int32_t pid = 0;
    std::int32_t parentPid = 0;
    /// The owner of the process's folder: its effective user.
    uid_t user = 0;
    /// The kernel's name for it, cut by the kernel at 15 bytes.
    QByteArray command;
    /// The kernel's one-letter state; 'Z' is a process that ended and waits for its parent.
    char state = '?';
    /// Clock ticks from boot to the start: with the pid, it tells a reused pid apart.
    std::uint64_t startTicks = 0;
    bool kernelThread = false;
    /// How an ended process ended, in the form waitpid gives; only while it waits for its parent
    /// and only where the kernel shows it to us.
    std::optional<int> waitStatus;
    /// The first two command-line arguments, when they were read.
    QList<QByteArray> arguments;
    /// The resolved executable, when it was read.
    QString executable;

    friend bool operator==(const ProcessEntry&, const ProcessEntry&) = default;
};

struct ProcessTableReading
{
    /// The kernel's process folder.
    QString procFolder = QStringLiteral("/proc");
    /// Command lines and executables are read for this user's processes (the ones whose names
    /// matter for matching applications), and for everyone's command line where the kernel cut the
    /// name.
    std::optional<uid_t> detailsFor;
};

/// Every process of the table in ascending pid order. Processes that end while the table is read
/// are left out; an unreadable folder gives an empty list.
QList<ProcessEntry> readProcessTable(const ProcessTableReading& reading);

/// The fields of one /proc/<pid>/stat text; nothing when it is malformed.
std::optional<ProcessEntry> parseProcessStat(QByteArrayView stat);

/// A process's real, effective and saved user and group ids.
struct ProcessIds
{
    uid_t users[3] = {0, 0, 0};
    gid_t groups[3] = {0, 0, 0};

    /// The same user and the same group in every role: no set-id program's mix.
    bool uniform() const;
    bool allRoot() const { return uniform() && users[0] == 0; }

    friend bool operator==(const ProcessIds&, const ProcessIds&) = default;
};

/// The "Uid:" and "Gid:" lines of one /proc/<pid>/status text; nothing when either is malformed.
std::optional<ProcessIds> parseProcessIds(QByteArrayView status);

/// The ids of one process, from its status text, which the kernel shows to everyone (unlike the
/// owner of its folder, which is root for any process that is not dumpable).
std::optional<ProcessIds> readProcessIds(const QString& procFolder, std::int32_t pid);

/// The executable a process runs, as the kernel links it. The kernel shows the link only to a
/// reader that may trace the process, which a root service without the tracing capability may
/// not do for a person's processes; those are read with the process's own user and group as
/// this thread's file-access ids, as that person could read them. None when the process is
/// gone, when the kernel refuses, or for a process whose ids are mixed.
std::optional<QString> readProcessExecutable(const QString& procFolder, std::int32_t pid);

/// The name to show for a process: the kernel's name, or, where the kernel cut it at 15 bytes, the
/// longer file name of the first or second argument that begins with it. "unknown" when the
/// bytes are not UTF-8.
QString processDisplayName(const QByteArray& command, const QList<QByteArray>& arguments);

} // namespace olvane
