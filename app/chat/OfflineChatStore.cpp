// OfflineChatStore and OfflineChatWriter: loading, moving an unreadable file aside, ordered
// background writes.
#include "app/chat/OfflineChatStore.h"

#include "app/diagnostics/DiagnosticsLog.h"
#include "base/async/RunBlocking.h"
#include "base/files/Files.h"
#include "base/log/Logger.h"
#include "os/MainBundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Keeps the offline conversations in memory and mirrors them to one JSON file, always as a whole
// list. Construction loads the file at once, and content that can't be read or decoded is renamed
// out of the way so that a later save can't overwrite it. Each save takes a snapshot with a rising
// generation number and chains a background write behind the previous one. The writer compares
// generations under its mutex, so an older snapshot never replaces a newer one. If the rename
// fails, a flag set during loading blocks all later saves.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;
constexpr int kAsideAttempts = 100;

const Logger& offlineChatsLogger()
{
    static const Logger value(DiagnosticsLog::subsystem(), u"offline-chat"_s);
    return value;
}

/// Renames without ever replacing what is at `to`: EEXIST when something is.
int renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // File systems without the flag: a hard link refuses an existing name just the same.
    if (::link(from.constData(), to.constData()) != 0) {
        return errno;
    }
    ::unlink(from.constData());
    return 0;
}

/// False when nothing is at `path`, also when a file stands where one of its folders should be
/// (there is then no conversation to keep, and a later save makes the folder or says why not).
bool somethingAt(const QString& path)
{
    struct stat info
    {};
    // lstat looks at the link itself, so a dangling symbolic link counts as something present. An
    // error such as EACCES also counts, because it doesn't prove that the place is empty.
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0) {
        return true;
    }
    return errno != ENOENT && errno != ENOTDIR;
}

} // namespace

OfflineChatWriter::OfflineChatWriter(QString url)
    : m_url(std::move(url))
{}

Result<void> OfflineChatWriter::write(const QList<OfflineConversation>& conversations,
                                      qint64 generation)
{
    // Held through the disk write too, so that comparing the generation, replacing the file and
    // recording the new number act as one step.
    std::lock_guard lock(m_mutex);
    // With generation 5 on disk, a late write of 4 returns success without touching the file,
    // since 5 already holds a later whole list.
    if (m_written >= generation) {
        return {};
    }
    // The lambda gathers the three ways to fail (folder, encoding, file) into one result, so they
    // are logged in one place and none of them reaches the update of m_written.
    Result<void> outcome = [&]() -> Result<void> {
        Result<void> made =
            makeDirectory(QFileInfo(m_url).absolutePath(), kFolderMode, ExistingFolder::setMode);
        if (!made) {
            return made.error();
        }
        Result<QByteArray> bytes = encodeOfflineConversations(conversations);
        if (!bytes) {
            return bytes.error();
        }
        return writeFileAtomically(m_url, *bytes, kFileMode);
    }();
    if (!outcome) {
        offlineChatsLogger().error("offline chats not saved: %1", priv(outcome.error().message));
        return outcome;
    }
    m_written = generation;
    return {};
}

qint64 OfflineChatWriter::written() const
{
    std::lock_guard lock(m_mutex);
    return m_written;
}

OfflineChatStore::OfflineChatStore(std::optional<QString> folder, Clock* clock, QObject* parent)
    : QObject(parent)
    , url(folder.value_or(defaultFolder()) + u"/offline-chats.json"_s)
    , m_clock(clock)
{
    // Runs last because it needs `url` and, when a file has to be moved aside, m_clock.
    load();
}

OfflineChatStore::~OfflineChatStore() = default;

QString OfflineChatStore::defaultFolder()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative value is ignored like an unset one, since it would make the location depend on
    // the working directory.
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        base = QDir::homePath() + u"/.local/share"_s;
    }
    return base + u"/"_s + MainBundle::identifier().value_or(u"net.olvane.mac"_s);
}

void OfflineChatStore::load()
{
    Result<QByteArray> bytes = readFileCapped(url, kReadCap, /*noFollow=*/true);
    if (!bytes) {
        // A missing file is the normal first start: the list stays empty and saving stays allowed.
        if (bytes.error().code == FileError::kNotFound || !somethingAt(url)) {
            return;
        }
        // Present but unreadable: saving over it would lose every conversation it holds.
        if (moveUnreadableAside()) {
            offlineChatsLogger().error("offline chats unreadable, moved aside: %1",
                                       priv(bytes.error().message));
        }
        return;
    }
    Result<QList<OfflineConversation>> decoded = decodeOfflineConversations(*bytes);
    if (!decoded) {
        if (moveUnreadableAside()) {
            offlineChatsLogger().error("offline chats unreadable, moved aside: %1",
                                       priv(decoded.error().message));
        }
        return;
    }
    conversations = *decoded;
}

bool OfflineChatStore::moveUnreadableAside()
{
    // At second 1000 the names tried are ".unreadable-1000", then ".unreadable-1000-2", up to
    // "-100", so files set aside earlier are kept.
    const QString stem =
        url + u".unreadable-"_s + QString::number(m_clock->wallNow().toSecsSinceEpoch());
    const QByteArray from = QFile::encodeName(url);
    int failure = 0;
    for (int attempt = 1; attempt <= kAsideAttempts; ++attempt) {
        const QString target = attempt == 1 ? stem : stem + u"-"_s + QString::number(attempt);
        failure = renameNoReplace(from, QFile::encodeName(target));
        // Only a taken name leads to another try. Success and every other error end the loop, and
        // if all the names are taken, EEXIST remains and counts as failure.
        if (failure != EEXIST) {
            break;
        }
    }
    if (failure == 0) {
        return true;
    }
    // Set before the flag change is announced, so a slot that reacts by calling save() is already
    // refused.
    m_refusesSaves = true;
    offlineChatsLogger().error(
        "offline chats unreadable and not moved aside, keeping them and saving "
        "nothing: %1",
        pub(QString::fromLocal8Bit(strerror(failure))));
    setNotSaved(true);
    return false;
}

std::optional<OfflineConversation> OfflineChatStore::conversation(const QUuid& id) const
{
    for (const OfflineConversation& candidate : conversations) {
        if (candidate.id == id) {
            return candidate;
        }
    }
    return std::nullopt;
}

void OfflineChatStore::append(OfflineConversation::Message message, const QUuid& conversationId)
{
    for (OfflineConversation& candidate : conversations) {
        if (candidate.id == conversationId) {
            // The time is read before the message is moved from on the next line.
            candidate.updatedAt = message.at;
            candidate.messages.append(std::move(message));
            save();
            return;
        }
    }
}

void OfflineChatStore::save()
{
    // Emitted even when saving is refused, because the list in memory has changed anyway. It also
    // comes before the snapshot, so changes made by a directly connected slot are written too.
    Q_EMIT changed();
    if (m_refusesSaves) {
        offlineChatsLogger().error("offline chats not saved: %1",
                                   pub("an unreadable file is kept in their place"));
        return;
    }
    // The first save gets 1, above the writer's initial 0. Starting at 0 would make the writer
    // skip it as already written.
    const qint64 generation = ++m_generation;
    if (!m_writer) {
        m_writer = std::make_shared<OfflineChatWriter>(url);
    }
    std::optional<SharedTask<bool>> previous = m_lastWrite;
    auto writer = m_writer;
    QList<OfflineConversation> copy = conversations;
    // The task may outlive the store, so it gets a guarded pointer, while the writer is shared and
    // the list is its own copy.
    QPointer<OfflineChatStore> self(this);
    m_lastWrite = SharedTask<bool>::start(
        [=](CancellationToken) { return writeAfter(previous, writer, copy, generation, self); });
}

QCoro::Task<bool> OfflineChatStore::writeAfter(std::optional<SharedTask<bool>> previous,
                                               std::shared_ptr<OfflineChatWriter> writer,
                                               QList<OfflineConversation> copy, qint64 generation,
                                               QPointer<OfflineChatStore> store)
{
    if (previous) {
        // Waits only for the order; the earlier outcome is ignored, because this snapshot is a
        // whole list and makes up for a failed write before it.
        co_await previous->value();
    }
    auto work = [writer, copy = std::move(copy), generation] {
        return writer->write(copy, generation);
    };
    Result<void> written = co_await runBlocking(std::move(work));
    // The store may have been destroyed during the wait. Otherwise the latest finished write
    // decides: a failure raises the flag and the next success clears it.
    if (store && !store->m_refusesSaves) {
        store->setNotSaved(!written.ok());
    }
    co_return written.ok();
}

QList<OfflineConversation> OfflineChatStore::pendingSummaries() const
{
    QList<OfflineConversation> pending;
    for (const OfflineConversation& candidate : conversations) {
        if (candidate.summarySent || candidate.summaryDeclined) {
            continue;
        }
        // A conversation holding only the person's own messages is left out; one scripted or model
        // message is enough to include it.
        const bool answered = std::any_of(
            candidate.messages.cbegin(), candidate.messages.cend(), [](const auto& message) {
                return message.source != OfflineConversation::Message::Source::user;
            });
        if (answered) {
            pending.append(candidate);
        }
    }
    return pending;
}

QCoro::Task<> OfflineChatStore::whenWritten() const
{
    // Waiting for the newest task covers the earlier ones, as each waits for its predecessor. The
    // local copy keeps that task even if save() replaces m_lastWrite meanwhile, and such later
    // saves aren't waited for.
    std::optional<SharedTask<bool>> last = m_lastWrite;
    if (last) {
        co_await last->value();
    }
}

void OfflineChatStore::setNotSaved(bool notSaved)
{
    // Signals only a real change, so a run of failed writes announces itself once.
    if (m_notSaved != notSaved) {
        m_notSaved = notSaved;
        Q_EMIT notSavedChanged();
    }
}

} // namespace olvane
