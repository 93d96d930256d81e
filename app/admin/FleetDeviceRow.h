// FleetDeviceRow: one device of the fleet table.
#pragma once

#include "app/admin/FleetItem.h"
#include "app/admin/TableRow.h"

#include <optional>

namespace olvane {

class ModelPictureSource;
class OVNAvatar;
class OVNBadge;
class OVNDeviceFrame;
class OVNLabel;
class OVNManagementTriplet;

/// Five cells in the table's columns (device, owner, check-in, management, status); the canvas
/// colour under the pointer; a line along its top; a click anywhere reports `clicked`.
class FleetDeviceRow final : public TableRow
{
    Q_OBJECT

public:
    static constexpr int kCheckInWidth = 104;
    static constexpr int kManagementWidth = 112;
    static constexpr int kStatusWidth = 132;
    /// Narrower than this the row leaves the management marks to the detail and shows the
    /// check-in under the owner, so that the names keep their width.
    static constexpr int kCompactBelow = 880;

    FleetDeviceRow(const FleetItem& device, const std::optional<QString>& photoURL,
                   ModelPictureSource* pictures, QWidget* parent = nullptr);

    /// The badge's help text: the passcode for phones and tablets, the firewall and disk
    /// encryption for other devices, only when the status is "Needs attention".
    static QString badgeHelp(const QString& statusLabel, DeviceKind kind);

    /// Shows `device` in place of the row's one, so that a row can serve another device.
    void refill(const FleetItem& device, const std::optional<QString>& photoURL);
    /// How cheaply `refill` would show `device`: the marks, the picture and the avatar it
    /// would keep, in that order of weight.
    int likeness(const FleetItem& device, const std::optional<QString>& photoURL) const;

    const FleetItem& device() const { return m_device; }
    OVNBadge* badge() const { return m_badge; }

private:
    void setCompact(bool compact) override;

    FleetItem m_device;
    std::optional<QString> m_photoURL;
    ModelPictureSource* m_pictures;
    OVNDeviceFrame* m_frame;
    OVNAvatar* m_avatar;
    OVNManagementTriplet* m_marks;
    OVNLabel* m_name;
    OVNLabel* m_serial;
    OVNLabel* m_owner;
    OVNLabel* m_checkIn;
    OVNLabel* m_checkInBelow;
    QWidget* m_management;
    OVNBadge* m_badge;
};

} // namespace olvane
