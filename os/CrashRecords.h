// CrashRecords: the program crashes this computer recorded, from the journal and a crash folder.
#pragma once

#include "os/LogStore.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace olvane {

/// One crash of a program.
struct CrashRecord
{
    enum class Source { coredump, kernel, crashFile };

    /// The executable's file name; the kernel's process name (at most 15 bytes) when that is all
    /// the record holds.
    QString app;
    /// When the program crashed, in microseconds since the Unix epoch.
    std::int64_t timeUsec = 0;
    std::optional<std::int64_t> pid;
    /// The signal that ended the program: "SIGSEGV", "SIGABRT", ...
    std::optional<QString> signal;
    /// The version of the package the program came from, when recorded.
    std::optional<QString> version;
    /// The crashed thread's frames, innermost first: "image: function", or "image" where the
    /// function is not known.
    QStringList frames;
    Source source = Source::coredump;

    friend bool operator==(const CrashRecord&, const CrashRecord&) = default;
};

/// Reads the crashes systemd-coredump logged to the journal, the kernel's "segfault at" lines
/// and the ".crash" files a crash reporter leaves in its folder. Only reads; keeps no state, so
/// one instance serves concurrent calls. Blocks while it reads: call it on a worker thread.
class CrashRecords
{
public:
    /// The journal's MESSAGE_ID of systemd-coredump's entries.
    static constexpr const char16_t* coredumpMessageId = u"fc2e22bc6ee647b6b90729ab34a250b1";
    /// A crash file's head is read up to this many bytes: the fields come before the core dump.
    static constexpr qint64 crashFileHeadBytes = 256 * 1024;

    struct Settings
    {
        /// Nothing: no journal is read.
        std::shared_ptr<LogStore> journal;
        /// The crash reporter's folder (not searched below).
        QString crashFolder;

        /// This computer's journal, and "/var/crash" below $OLVANE_ROOT.
        static Settings standard();
    };

    explicit CrashRecords(Settings settings);

    /// The crashes from `fromUsec` to `toUsec`, oldest first; a crash that both the kernel and
    /// another source recorded counts once, under the fuller record. Nothing when neither the
    /// journal nor the crash folder can be read: then crashes are unknown, not absent.
    std::optional<QList<CrashRecord>> between(std::int64_t fromUsec, std::int64_t toUsec) const;

    /// A systemd-coredump entry (its fields asked for by name); nothing without a program name.
    static std::optional<CrashRecord> fromCoredumpEntry(const LogStoreEntry& entry);
    /// A kernel line "<name>[<pid>]: segfault at ..."; nothing for any other line.
    static std::optional<CrashRecord> fromKernelLine(const LogStoreEntry& entry);
    /// A crash file's "Field: value" head; nothing when it names no executable.
    static std::optional<CrashRecord> fromCrashFile(const QByteArray& head,
                                                    std::int64_t modifiedUsec);
    /// The first thread's frames of systemd-coredump's message ("#0  0x... function (image +
    /// 0x...)"), as "image: function" or "image".
    static QStringList coredumpFrames(const QString& message);

private:
    std::optional<QList<CrashRecord>> fromJournal(std::int64_t fromUsec, std::int64_t toUsec) const;
    std::optional<QList<CrashRecord>> fromFolder(std::int64_t fromUsec, std::int64_t toUsec) const;

    Settings m_settings;
};

} // namespace olvane
