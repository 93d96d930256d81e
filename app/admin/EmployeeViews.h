// EmployeeRow and EmployeeDetailView: one person of the people table, and a person's page.
#pragma once

#include "app/admin/FleetItem.h"
#include "app/admin/TableRow.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace olvane {

class OVNAvatar;
class OVNBadge;
class OVNLabel;

/// The status badge of a person: the attention text (warn), else "Active" (ok) or
/// "Deactivated" (neutral).
AssetStatus employeeBadge(const PlatformEmployee& employee,
                          const std::optional<QString>& attention);

/// Avatar, name and e-mail; org unit; device count; status. The canvas colour under the pointer,
/// a line along its top, a click anywhere reports `clicked`.
class EmployeeRow final : public TableRow
{
    Q_OBJECT

public:
    static constexpr int kDevicesWidth = 120;
    static constexpr int kStatusWidth = 150;
    /// Narrower than this the row leaves out the org unit, which the group band above names,
    /// so that the name and the e-mail address keep their width.
    static constexpr int kCompactBelow = 760;

    EmployeeRow(const PlatformEmployee& employee, int deviceCount,
                const std::optional<QString>& attention, const std::optional<QString>& photoURL,
                QWidget* parent = nullptr);

    /// "<n> device(s)", or "None" for no device.
    static QString devicesText(int deviceCount);

    /// Shows `employee` in place of the row's one, so that a row can serve another person.
    void refill(const PlatformEmployee& employee, int deviceCount,
                const std::optional<QString>& attention, const std::optional<QString>& photoURL);
    /// How cheaply `refill` would show `employee`: 1 when it keeps the avatar, else 0.
    int likeness(const PlatformEmployee& employee, const std::optional<QString>& photoURL) const;

    const PlatformEmployee& employee() const { return m_employee; }
    OVNBadge* badge() const { return m_badge; }

private:
    void setCompact(bool compact) override;

    PlatformEmployee m_employee;
    QString m_initials;
    std::optional<QString> m_photoURL;
    OVNAvatar* m_avatar;
    int m_deviceCount;
    AssetStatus m_status;
    OVNLabel* m_name;
    OVNLabel* m_email;
    OVNLabel* m_unit;
    OVNLabel* m_devices;
    OVNBadge* m_badge;
};

/// A person's page: back to the list, avatar, name, address and status, the directory details,
/// the Google Workspace facts of a synced person, and the devices assigned to them. Read-only;
/// `back` is its one action.
class EmployeeDetailView final : public QWidget
{
    Q_OBJECT

public:
    EmployeeDetailView(const PlatformEmployee& employee,
                       const std::vector<PlatformAsset>& deviceList,
                       const std::optional<QString>& attention, const QDateTime& now,
                       QWidget* parent = nullptr);

    /// "Company admin", "User", "—" for none, else the words capitalised with "-" as spaces.
    static QString roleText(const std::optional<QString>& role);
    /// "EMP-" and at least four digits.
    static QString referenceText(qint64 number);
    /// The model (or the kind word), " · last seen " and the time (or "never").
    static QString deviceLine(const PlatformAsset& asset, const QDateTime& now);

    QWidget* workspaceCard() const { return m_workspace; }
    QWidget* devicesCard() const { return m_devices; }

Q_SIGNALS:
    void back();

private:
    QWidget* m_workspace = nullptr;
    QWidget* m_devices = nullptr;
};

} // namespace olvane
