// ComplianceSourceWatch: notices when the files the compliance rows are read from change.
#include "app/monitoring/ComplianceSourceWatch.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// The files watched are small settings files; a bigger one is judged by its size and time.
constexpr qint64 kHashedCap = 1024 * 1024;

// Feeds one file's state into the hash: path, size and permissions, then its content, or its
// modification time where the content is not read. A chmod therefore counts as a change even when
// the bytes stay the same.
void addFile(QCryptographicHash& hash, const QFileInfo& info)
{
    hash.addData(QFile::encodeName(info.absoluteFilePath()));
    if (!info.exists()) {
        // The length 7 counts the leading zero byte, at which a plain C string would end.
        hash.addData(QByteArrayView("\0absent", 7));
        return;
    }
    hash.addData(QByteArray::number(info.size()) + ' ' +
                 QByteArray::number(static_cast<int>(info.permissions())));
    QFile file(info.absoluteFilePath());
    // Folders, files above the cap and files that cannot be opened take the time branch.
    if (info.isFile() && info.size() <= kHashedCap && file.open(QIODevice::ReadOnly)) {
        hash.addData(file.readAll());
    } else {
        hash.addData(QByteArray::number(info.lastModified().toMSecsSinceEpoch()));
    }
}

} // namespace

QStringList ComplianceSourceWatch::thisMachinePaths(const QString& root)
{
    return {root + u"/etc/group"_s,
            root + u"/etc/apt/sources.list"_s,
            root + u"/etc/apt/sources.list.d"_s,
            root + u"/etc/apt/apt.conf"_s,
            root + u"/etc/apt/apt.conf.d"_s,
            root + u"/etc/lightdm/lightdm.conf"_s,
            root + u"/etc/lightdm/lightdm.conf.d"_s};
}

ComplianceSourceWatch::ComplianceSourceWatch(QStringList paths, QObject* parent)
    : QObject(parent)
    , m_paths(std::move(paths))
{
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &ComplianceSourceWatch::look);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &ComplianceSourceWatch::look);
    // Watching starts before the first fingerprint, so a change made after that fingerprint still
    // brings a signal and differs from m_seen.
    follow();
    m_seen = fingerprint();
}

void ComplianceSourceWatch::follow()
{
    QStringList wanted;
    for (const QString& path : m_paths) {
        const QFileInfo info(path);
        if (info.exists()) {
            wanted << info.absoluteFilePath();
        }
        // The folder shows a file that comes, goes or is replaced.
        if (info.dir().exists()) {
            wanted << info.absolutePath();
        }
    }
    wanted.removeDuplicates();
    const QStringList watched = m_watcher.files() + m_watcher.directories();
    for (const QString& path : wanted) {
        // look() calls this on each signal, so only paths not yet watched are added.
        if (!watched.contains(path)) {
            m_watcher.addPath(path);
        }
    }
}

QByteArray ComplianceSourceWatch::fingerprint() const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& path : m_paths) {
        const QFileInfo info(path);
        addFile(hash, info);
        if (info.isDir()) {
            const QDir dir(path);
            // Sorted by name, because the hash depends on order and an unchanged folder must give
            // the same result. Subfolders are not entered.
            for (const QFileInfo& entry :
                 dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
                addFile(hash, entry);
            }
        }
    }
    return hash.result();
}

void ComplianceSourceWatch::look()
{
    // A file replaced by a rename is no longer watched; its new self is.
    follow();
    const QByteArray now = fingerprint();
    // Watching parent folders such as /etc also brings signals for unrelated files; an equal
    // fingerprint keeps those from starting a sync.
    if (now == m_seen) {
        return;
    }
    m_seen = now;
    Q_EMIT changed();
}

} // namespace olvane
