// OfflineChatStore: the conversations answered on this computer, kept in offline-chats.json, and
// OfflineChatWriter, which writes them one at a time off the main thread.
#pragma once

#include "app/chat/OfflineConversation.h"
#include "base/async/Clock.h"
#include "base/async/SharedTask.h"
#include "base/core/Result.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <memory>
#include <mutex>
#include <optional>

namespace olvane {

class FileWriter;

/// A person's message of a platform conversation that could not be sent yet. It is kept, with
/// its conversation, until it is sent, across a switch of conversation and a restart.
struct HeldChatMessage
{
    QUuid id;
    QString sessionId;
    QString text;
    QDateTime at;

    friend bool operator==(const HeldChatMessage&, const HeldChatMessage&) = default;
};

/// held-messages.json: a JSON array of {"id", "sessionId", "text", "at"}, in the order written.
QByteArray encodeHeldMessages(const QList<HeldChatMessage>& messages);
/// Strict: every key required and of its type; a bad file fails whole.
Result<QList<HeldChatMessage>> decodeHeldMessages(const QByteArray& bytes);

/// Writes whole lists, atomically, 0600 in a 0700 folder; never an older generation over a newer
/// one. Safe from any thread; one write at a time.
class OfflineChatWriter
{
public:
    explicit OfflineChatWriter(QString url);

    /// Writes `conversations` unless a generation at least as new was written already (which is
    /// success). A failure is logged and leaves `written` as it was.
    Result<void> write(const QList<OfflineConversation>& conversations, qint64 generation);
    qint64 written() const;

private:
    const QString m_url;
    mutable std::mutex m_mutex;
    qint64 m_written = 0;
};

/// Main thread only. The chat changes `conversations` in place and then calls save(), which
/// announces the change and writes the whole list in the background. A file that cannot be read
/// is moved aside under a new name; when even that fails the file is kept and nothing is saved
/// over it for the life of the store (`isNotSaved`).
class OfflineChatStore : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kReadCap = 64 * 1024 * 1024;

    /// Loads at once from "offline-chats.json" in `folder` (default: defaultFolder()); the folder
    /// is made only by the first save.
    explicit OfflineChatStore(std::optional<QString> folder = std::nullopt,
                              Clock* clock = &Clock::system(), QObject* parent = nullptr);
    ~OfflineChatStore() override;

    /// $XDG_DATA_HOME/<bundle id or "net.olvane.mac">.
    static QString defaultFolder();

    /// Newest first.
    QList<OfflineConversation> conversations;
    const QString url;

    std::optional<OfflineConversation> conversation(const QUuid& id) const;
    /// Appends to the conversation with that id, sets its `updatedAt` to the message's time and
    /// saves; does nothing for an unknown id.
    void append(OfflineConversation::Message message, const QUuid& conversationId);
    /// Announces the change and requests a write of the list as it is now; returns at once.
    void save();
    /// Not sent nor declined, with at least one answer that is not the person's.
    QList<OfflineConversation> pendingSummaries() const;

    /// True while changes are not on disk because saving is refused or the last write failed.
    bool isNotSaved() const { return m_notSaved; }
    qint64 generation() const { return m_generation; }
    /// Completes when every save requested so far has been written or has failed.
    QCoro::Task<> whenWritten() const;

    // Held messages of platform conversations, in held-messages.json beside the conversations;
    // read on first use.
    QList<HeldChatMessage> heldMessages() const;
    QList<HeldChatMessage> heldMessages(const QString& sessionId) const;
    /// Keeps the message (once per id, at its first place) and writes the list in the
    /// background.
    void hold(HeldChatMessage message);
    /// Forgets the message once it is sent; nothing for an unknown id.
    void release(const QUuid& id);
    /// Blocks until the held messages handed to the writer so far are written (or failed).
    void waitUntilHeldWritten();

Q_SIGNALS:
    void changed();
    void notSavedChanged();

private:
    void load();
    bool moveUnreadableAside();
    void setNotSaved(bool notSaved);
    static QCoro::Task<bool> writeAfter(std::optional<SharedTask<bool>> previous,
                                        std::shared_ptr<OfflineChatWriter> writer,
                                        QList<OfflineConversation> copy, qint64 generation,
                                        QPointer<OfflineChatStore> store);

    Clock* m_clock;
    qint64 m_generation = 0;
    std::optional<SharedTask<bool>> m_lastWrite;
    std::shared_ptr<OfflineChatWriter> m_writer;
    bool m_refusesSaves = false;
    bool m_notSaved = false;
    // Held messages.
    void loadHeld() const;
    void saveHeld();
    mutable std::optional<QList<HeldChatMessage>> m_held;
    mutable bool m_heldRefusesSaves = false;
    std::shared_ptr<FileWriter> m_heldWriter;
};

} // namespace olvane
