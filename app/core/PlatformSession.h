// PlatformSession: what the platform says about the signed-in person, and the offline snapshot.
#pragma once

#include "app/platform/ProfileRecords.h"
#include "base/defaults/Defaults.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace olvane {

/// The person's profile, the last load's error and the company's name and plan. Keeps a snapshot
/// of the last loaded profile under "platform.lastMe" (personal data: the defaults file is 0600)
/// and restores it only for the same person. Starts empty and reads nothing at start. Main thread
/// only.
class PlatformSession final : public QObject
{
    Q_OBJECT

public:
    static inline const QString kSnapshotKey = QStringLiteral("platform.lastMe");

    explicit PlatformSession(std::shared_ptr<Defaults> defaults, QObject* parent = nullptr);

    const std::optional<Me>& me() const { return m_me; }
    const std::optional<QString>& meError() const { return m_meError; }
    const std::optional<QString>& companyName() const { return m_companyName; }
    const std::optional<QString>& companyPlan() const { return m_companyPlan; }

    void setMe(std::optional<Me> me);
    void setMeError(std::optional<QString> error);
    void setCompany(std::optional<QString> name, std::optional<QString> plan);

    /// Stores the profile and company fields; nothing without a profile.
    void saveSnapshot();
    /// Restores the stored profile when its e-mail equals `email` ignoring case.
    bool restoreSnapshot(const std::optional<QString>& email);
    /// Forgets the person and removes the snapshot; loads begun before are then stale.
    void clear();
    /// Raised by every clear: a load that started under another value must not write.
    quint64 generation() const { return m_generation; }

    /// The snapshot's stored form.
    static QByteArray encodeSnapshot(const Me& me, const std::optional<QString>& companyName,
                                     const std::optional<QString>& companyPlan);

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<Defaults> m_defaults;
    std::optional<Me> m_me;
    std::optional<QString> m_meError;
    std::optional<QString> m_companyName;
    std::optional<QString> m_companyPlan;
    quint64 m_generation = 0;
};

} // namespace olvane
