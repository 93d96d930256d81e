// OfflineChatStore's held messages: the person's messages that wait for the connection, kept in
// held-messages.json so that a switch of conversation or a restart does not lose them.
#include "app/chat/OfflineChatStore.h"
#include "app/diagnostics/DiagnosticsLog.h"
#include "base/dates/Dates.h"
#include "base/files/FileWriter.h"
#include "base/files/Files.h"
#include "base/log/Logger.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Keeps waiting messages in one in-memory list, m_held, mirrored to a JSON file in the
// conversations file's folder. The readers and the two changing methods call loadHeld first, so
// the file is read on first use and not again; hold and release then alter the list and pass it
// whole to saveHeld. Decoding is all or nothing: one bad entry rejects the file, which is then
// moved aside. If it cannot be moved, saving is refused and the list lives in memory alone.
constexpr mode_t kHeldFileMode = 0600;
constexpr mode_t kHeldFolderMode = 0700;
// Held messages are few and each at most a composer's text.
constexpr qint64 kHeldReadCap = 16 * 1024 * 1024;

const Logger& heldMessagesLogger()
{
    static const Logger value(DiagnosticsLog::subsystem(), u"offline-chat"_s);
    return value;
}

QString heldPath(const QString& conversationsUrl)
{
    // absolutePath() gives the folder without the file name, so "/a/b/chats.json" leads to
    // "/a/b/held-messages.json".
    return QFileInfo(conversationsUrl).absolutePath() + u"/held-messages.json"_s;
}

Error badFile(const QString& why)
{
    return Error{u"badValue"_s, u"held-messages.json: "_s + why};
}

} // namespace

// Qt::ISODate has no milliseconds, so a message read back can carry a slightly earlier time than
// the one held; the id is what identifies it.
QByteArray encodeHeldMessages(const QList<HeldChatMessage>& messages)
{
    QJsonArray array;
    for (const HeldChatMessage& message : messages) {
        QJsonObject object;
        object[u"id"_s] = message.id.toString(QUuid::WithoutBraces).toUpper();
        object[u"sessionId"_s] = message.sessionId;
        object[u"text"_s] = message.text;
        object[u"at"_s] = message.at.toUTC().toString(Qt::ISODate);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Stops at the first fault and returns an error instead of the entries read so far, so loadHeld
// never mistakes a damaged file for a shorter list.
Result<QList<HeldChatMessage>> decodeHeldMessages(const QByteArray& bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
        return badFile(u"not a JSON array"_s);
    }
    QList<HeldChatMessage> messages;
    const QJsonArray array = document.array();
    for (qsizetype i = 0; i < array.size(); ++i) {
        // toObject() on a non-object gives an empty object, so these lookups yield undefined
        // values and the isObject() test can wait until below.
        const QJsonObject object = array.at(i).toObject();
        const QJsonValue id = object.value(u"id"_s);
        const QJsonValue sessionId = object.value(u"sessionId"_s);
        const QJsonValue text = object.value(u"text"_s);
        const QJsonValue at = object.value(u"at"_s);
        // The types are tested before converting because toString() turns a non-string into an
        // empty string: a numeric "text" would otherwise pass as an empty message.
        if (!array.at(i).isObject() || !id.isString() || !sessionId.isString() ||
            !text.isString() || !at.isString()) {
            return badFile(u"message "_s + QString::number(i) + u" lacks a key"_s);
        }
        HeldChatMessage message;
        message.id = QUuid::fromString(id.toString());
        std::optional<QDateTime> time = parseIso8601(at.toString());
        // QUuid::fromString reports a malformed id as a null one. An empty session id is refused
        // too, while an empty text is accepted.
        if (message.id.isNull() || !time || sessionId.toString().isEmpty()) {
            return badFile(u"message "_s + QString::number(i) + u" has a bad value"_s);
        }
        message.sessionId = sessionId.toString();
        message.text = text.toString();
        message.at = *time;
        messages.append(std::move(message));
    }
    return messages;
}

void OfflineChatStore::loadHeld() const
{
    if (m_held) {
        return;
    }
    // Filled before the read so that every return below leaves a list to dereference. An engaged
    // m_held means loading was tried, not that it succeeded.
    m_held.emplace();
    const QString path = heldPath(url);
    Result<QByteArray> bytes = readFileCapped(path, kHeldReadCap, /*noFollow=*/true);
    if (!bytes) {
        // A missing file just means nothing is held. Other read errors go on to the same handling
        // as undecodable content.
        if (bytes.error().code == FileError::kNotFound) {
            return;
        }
    }
    Result<QList<HeldChatMessage>> decoded =
        bytes ? decodeHeldMessages(*bytes) : Result<QList<HeldChatMessage>>(bytes.error());
    if (decoded) {
        *m_held = std::move(*decoded);
        return;
    }
    // Saving over an unreadable file would lose what it holds.
    Result<QString> aside =
        moveAside(path, u"unreadable-"_s + QString::number(m_clock->wallNow().toSecsSinceEpoch()));
    if (!aside) {
        // The unreadable file still sits at the save path; this flag makes saveHeld return before
        // it writes there.
        m_heldRefusesSaves = true;
        heldMessagesLogger().error("held messages unreadable and not moved aside: %1",
                                   priv(aside.error().message));
        return;
    }
    heldMessagesLogger().error("held messages unreadable, moved aside: %1",
                               priv(decoded.error().message));
}

QList<HeldChatMessage> OfflineChatStore::heldMessages() const
{
    loadHeld();
    return *m_held;
}

QList<HeldChatMessage> OfflineChatStore::heldMessages(const QString& sessionId) const
{
    loadHeld();
    QList<HeldChatMessage> found;
    for (const HeldChatMessage& message : *m_held) {
        if (message.sessionId == sessionId) {
            found.append(message);
        }
    }
    return found;
}

// A message whose id is already held is dropped, even if its text differs, and nothing is written.
void OfflineChatStore::hold(HeldChatMessage message)
{
    loadHeld();
    for (const HeldChatMessage& existing : *m_held) {
        if (existing.id == message.id) {
            return;
        }
    }
    m_held->append(std::move(message));
    saveHeld();
}

void OfflineChatStore::release(const QUuid& id)
{
    loadHeld();
    const qsizetype removed =
        m_held->removeIf([&id](const HeldChatMessage& message) { return message.id == id; });
    // An unknown id changes nothing, so it causes no write.
    if (removed > 0) {
        saveHeld();
    }
}

void OfflineChatStore::saveHeld()
{
    if (m_heldRefusesSaves) {
        heldMessagesLogger().error("held messages not saved: %1",
                                   pub("an unreadable file is kept in their place"));
        return;
    }
    // The writer is made at the first save and then reused, with its path taken from url at that
    // moment. Its callback captures nothing, so it does not depend on this store still existing.
    if (!m_heldWriter) {
        m_heldWriter = std::make_shared<FileWriter>(
            heldPath(url), kHeldFileMode, kHeldFolderMode, [](const Result<void>& written) {
                if (!written) {
                    heldMessagesLogger().error("held messages not saved: %1",
                                               priv(written.error().message));
                }
            });
    }
    // Each save carries the complete list; releasing the last message writes an empty array and
    // leaves the file in place.
    m_heldWriter->write(encodeHeldMessages(*m_held));
}

void OfflineChatStore::waitUntilHeldWritten()
{
    // Without a writer no save has been started, so there is nothing to wait for.
    if (m_heldWriter) {
        m_heldWriter->waitUntilWritten();
    }
}

} // namespace olvane
