// FleetDeviceRow: one device of the fleet table.
#include "app/admin/FleetDeviceRow.h"

#include "app/admin/FleetScreenHost.h"
#include "app/admin/RowRefill.h"
#include "app/chatscreens/DeviceMarks.h"
#include "app/design/OVNAvatar.h"
#include "app/design/OVNBadge.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

std::optional<QString> ownerPhoto(const std::optional<QString>& ownerEmail,
                                  const std::optional<QString>& ownerPhotoURL,
                                  const std::optional<QString>& userEmail,
                                  const std::optional<QString>& userProfilePicture)
{
    if (ownerEmail && ownerEmail->toLower() == userEmail.value_or(QString()).toLower()) {
        return userProfilePicture;
    }
    return ownerPhotoURL;
}

namespace {

/// A cell that shares the free width equally with the other flexible cell.
QWidget* flexibleCell(QWidget* parent)
{
    auto* cell = new QWidget(parent);
    cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return cell;
}

} // namespace

FleetDeviceRow::FleetDeviceRow(const FleetItem& device, const std::optional<QString>& photoURL,
                               ModelPictureSource* pictures, QWidget* parent)
    : QWidget(parent)
    , m_device(device)
    , m_photoURL(photoURL)
    , m_pictures(pictures)
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    // One more point on top for the line above the row.
    row->setContentsMargins(16, 13, 16, 12);
    row->setSpacing(16);

    QWidget* deviceCell = flexibleCell(this);
    auto* deviceRow = new QHBoxLayout(deviceCell);
    deviceRow->setContentsMargins(0, 0, 0, 0);
    deviceRow->setSpacing(10);
    m_frame = new OVNDeviceFrame(54, 39, device.modelIdentifier, device.kind, pictures, deviceCell);
    m_frame->setFixedSize(54, 39);
    deviceRow->addWidget(m_frame);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    m_name = new OVNLabel(device.name, OVNType::arial(13, QFont::Bold), OVNColor::ink());
    m_name->setElideMode(Qt::ElideRight);
    m_serial = new OVNLabel(device.serial, OVNType::courierNew(12), OVNColor::muted());
    m_serial->setElideMode(Qt::ElideRight);
    names->addWidget(m_name);
    names->addWidget(m_serial);
    deviceRow->addLayout(names, 1);
    row->addWidget(deviceCell, 1);

    QWidget* ownerCell = flexibleCell(this);
    auto* ownerRow = new QHBoxLayout(ownerCell);
    ownerRow->setContentsMargins(0, 0, 0, 0);
    ownerRow->setSpacing(6);
    m_avatar = new OVNAvatar(device.ownerInitials, 24, photoURL, ownerCell);
    ownerRow->addWidget(m_avatar);
    auto* ownerLines = new QVBoxLayout;
    ownerLines->setSpacing(2);
    m_owner = new OVNLabel(device.ownerName, OVNType::arial(13), OVNColor::ink());
    m_owner->setElideMode(Qt::ElideRight);
    ownerLines->addWidget(m_owner);
    m_checkInBelow = new OVNLabel(device.checkInRelative, OVNType::arial(12), OVNColor::muted());
    m_checkInBelow->setElideMode(Qt::ElideRight);
    m_checkInBelow->hide();
    ownerLines->addWidget(m_checkInBelow);
    ownerRow->addLayout(ownerLines, 1);
    row->addWidget(ownerCell, 1);

    m_checkIn = new OVNLabel(device.checkInRelative, OVNType::arial(13), OVNColor::muted());
    m_checkIn->setElideMode(Qt::ElideRight);
    m_checkIn->setFixedWidth(kCheckInWidth);
    row->addWidget(m_checkIn);

    auto* management = new QWidget(this);
    m_management = management;
    management->setFixedWidth(kManagementWidth);
    auto* managementRow = new QHBoxLayout(management);
    managementRow->setContentsMargins(0, 0, 0, 0);
    m_marks = new OVNManagementTriplet(device.ovnEnrolled, device.mdmEnrolled, device.rmmEnrolled,
                                       false, management);
    managementRow->addWidget(m_marks);
    managementRow->addStretch(1);
    row->addWidget(management);

    auto* status = new QWidget(this);
    status->setFixedWidth(kStatusWidth);
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(0, 0, 0, 0);
    m_badge = new OVNBadge(device.statusLabel, device.statusTone, status);
    m_badge->setToolTip(badgeHelp(device.statusLabel, device.kind));
    statusRow->addWidget(m_badge);
    statusRow->addStretch(1);
    row->addWidget(status);
}

namespace {

bool sameMarks(const FleetItem& a, const FleetItem& b)
{
    return a.ovnEnrolled == b.ovnEnrolled && a.mdmEnrolled == b.mdmEnrolled &&
           a.rmmEnrolled == b.rmmEnrolled;
}

bool samePicture(const FleetItem& a, const FleetItem& b)
{
    return a.modelIdentifier == b.modelIdentifier && a.kind == b.kind;
}

} // namespace

int FleetDeviceRow::likeness(const FleetItem& device, const std::optional<QString>& photoURL) const
{
    const bool sameAvatar =
        device.ownerInitials == m_device.ownerInitials && photoURL == m_photoURL;
    return (sameMarks(device, m_device) ? 4 : 0) + (samePicture(device, m_device) ? 2 : 0) +
           (sameAvatar ? 1 : 0);
}

void FleetDeviceRow::refill(const FleetItem& device, const std::optional<QString>& photoURL)
{
    // The picture, the avatar and the marks cannot change in place; each is remade only when
    // it differs, which the other texts never need.
    if (!samePicture(device, m_device)) {
        rowrefill::replacePart(m_frame,
                               new OVNDeviceFrame(54, 39, device.modelIdentifier, device.kind,
                                                  m_pictures, m_frame->parentWidget()));
        m_frame->setFixedSize(54, 39);
    }
    if (device.ownerInitials != m_device.ownerInitials || photoURL != m_photoURL) {
        rowrefill::replacePart(
            m_avatar, new OVNAvatar(device.ownerInitials, 24, photoURL, m_avatar->parentWidget()));
        m_photoURL = photoURL;
    }
    if (!sameMarks(device, m_device)) {
        rowrefill::replacePart(
            m_marks, new OVNManagementTriplet(device.ovnEnrolled, device.mdmEnrolled,
                                              device.rmmEnrolled, false, m_marks->parentWidget()));
    }
    rowrefill::setTextIfChanged(m_name, device.name);
    rowrefill::setTextIfChanged(m_serial, device.serial);
    rowrefill::setTextIfChanged(m_owner, device.ownerName);
    rowrefill::setTextIfChanged(m_checkIn, device.checkInRelative);
    rowrefill::setTextIfChanged(m_checkInBelow, device.checkInRelative);
    if (device.statusLabel != m_device.statusLabel || device.statusTone != m_device.statusTone ||
        device.kind != m_device.kind) {
        m_badge->setLabel(device.statusLabel);
        m_badge->setTone(device.statusTone);
        m_badge->setToolTip(badgeHelp(device.statusLabel, device.kind));
    }
    m_device = device;
}

QString FleetDeviceRow::badgeHelp(const QString& statusLabel, DeviceKind kind)
{
    if (statusLabel != u"Needs attention"_s) {
        return QString();
    }
    if (isMobile(kind)) {
        return u"This "_s + word(kind) + u" has no passcode. Open it for details."_s;
    }
    return u"Firewall or disk encryption is disabled on this device \u2014 hover over the "
           u"Security & compliance panel for details."_s;
}

void FleetDeviceRow::resizeEvent(QResizeEvent* event)
{
    const bool compact = width() < kCompactBelow;
    if (compact != m_compact) {
        m_compact = compact;
        m_checkIn->setVisible(!compact);
        m_management->setVisible(!compact);
        m_checkInBelow->setVisible(compact);
    }
    QWidget::resizeEvent(event);
}

void FleetDeviceRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), (m_hover ? OVNColor::canvas() : OVNColor::surface()).resolved());
    painter.fillRect(QRect(0, 0, width(), 1), OVNColor::line().resolved());
}

void FleetDeviceRow::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QWidget::enterEvent(event);
}

void FleetDeviceRow::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QWidget::leaveEvent(event);
}

void FleetDeviceRow::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void FleetDeviceRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT clicked();
    }
}

} // namespace olvane
