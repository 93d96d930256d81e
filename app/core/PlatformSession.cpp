/*
 * Holds the signed-in person's profile and company, and keeps a copy in the defaults under one
 * key. saveSnapshot() writes it through encodeSnapshot(), and restoreSnapshot() brings it back
 * only for the same email. The setters change memory alone, so saveSnapshot() must be called for a
 * change to last. clear() empties both memory and the stored copy.
 */
#include "app/core/PlatformSession.h"

#include "app/platform/PlatformDecoder.h"

namespace olvane {

namespace {

struct Snapshot
{
    Me me;
    std::optional<QString> companyName;
    std::optional<QString> companyPlan;
};

Result<Snapshot> decodePlatformValue(const JsonValue& value, std::type_identity<Snapshot>)
{
    Result<PlatformObjectReader> reader = PlatformObjectReader::from(value);
    if (!reader) {
        return reader.error();
    }
    Snapshot snapshot;
    // The keys must match those encodeSnapshot() writes, or stored snapshots no longer restore.
    reader->required("me", snapshot.me);
    reader->optional("companyName", snapshot.companyName);
    reader->optional("companyPlan", snapshot.companyPlan);
    return reader->finish(std::move(snapshot));
}

} // namespace

PlatformSession::PlatformSession(std::shared_ptr<Defaults> defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(std::move(defaults))
{}

void PlatformSession::setMe(std::optional<Me> me)
{
    m_me = std::move(me);
    Q_EMIT changed();
}

void PlatformSession::setMeError(std::optional<QString> error)
{
    m_meError = std::move(error);
    Q_EMIT changed();
}

void PlatformSession::setCompany(std::optional<QString> name, std::optional<QString> plan)
{
    m_companyName = std::move(name);
    m_companyPlan = std::move(plan);
    Q_EMIT changed();
}

QByteArray PlatformSession::encodeSnapshot(const Me& me, const std::optional<QString>& companyName,
                                           const std::optional<QString>& companyPlan)
{
    nlohmann::json object = nlohmann::json::object();
    object["me"] = toJson(me);
    // An absent name or plan leaves its key out, rather than writing null or an empty text.
    if (companyName) {
        object["companyName"] = companyName->toStdString();
    }
    if (companyPlan) {
        object["companyPlan"] = companyPlan->toStdString();
    }
    return QByteArray::fromStdString(object.dump());
}

void PlatformSession::saveSnapshot()
{
    // Without a person nothing is written, and an earlier snapshot stays as it was; clear() is
    // what removes it.
    if (!m_me) {
        return;
    }
    m_defaults->setData(kSnapshotKey, encodeSnapshot(*m_me, m_companyName, m_companyPlan));
}

bool PlatformSession::restoreSnapshot(const std::optional<QString>& email)
{
    if (!email) {
        return false;
    }
    const std::optional<QByteArray> bytes = m_defaults->dataValue(kSnapshotKey);
    if (!bytes) {
        return false;
    }
    Result<Snapshot> snapshot = decodePlatformReply<Snapshot>(*bytes);
    if (!snapshot) {
        return false;
    }
    // Keeps one person's profile from showing for another. Letter case is ignored, and a mismatch
    // changes neither the session nor the stored copy.
    if (email->compare(snapshot->me.email, Qt::CaseInsensitive) != 0) {
        return false;
    }
    m_me = snapshot->me;
    m_companyName = snapshot->companyName;
    m_companyPlan = snapshot->companyPlan;
    m_meError.reset();
    Q_EMIT changed();
    return true;
}

void PlatformSession::clear()
{
    ++m_generation;
    // The fields are reset directly and not through the setters, so changed() is sent once, after
    // the stored copy has gone; a slot never sees a half-cleared session.
    m_me.reset();
    m_meError.reset();
    m_companyName.reset();
    m_companyPlan.reset();
    m_defaults->remove(kSnapshotKey);
    Q_EMIT changed();
}

} // namespace olvane
