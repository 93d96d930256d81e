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
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

// Builds one row of the device table and lets it serve another device later. likeness scores which
// costly parts could stay; refill remakes those that differ, updates the texts and badge, and
// stores the new device last because its comparisons need the old one. setCompact trades the
// check-in column for a line under the owner. ownerPhoto returns the signed-in user's profile
// picture, even when there is none, if the owner's e-mail matches theirs regardless of case; any
// other owner, or one without an address, gets the owner's photo.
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

FleetDeviceRow::FleetDeviceRow(const FleetItem& device, const std::optional<QString>& photoURL,
                               ModelPictureSource* pictures, QWidget* parent)
    : TableRow(kCompactBelow, parent)
    , m_device(device)
    , m_photoURL(photoURL)
    , m_pictures(pictures)
{
    QHBoxLayout* row = cells();
    m_frame = new OVNDeviceFrame(54, 39, device.modelIdentifier, device.kind, pictures, this);
    m_frame->setFixedSize(54, 39);
    QVBoxLayout* names = addFlexibleCell(m_frame, 10);
    m_name = new OVNLabel(device.name, OVNType::arial(13, QFont::Bold), OVNColor::ink());
    m_name->setElideMode(Qt::ElideRight);
    m_serial = new OVNLabel(device.serial, OVNType::courierNew(12), OVNColor::muted());
    m_serial->setElideMode(Qt::ElideRight);
    names->addWidget(m_name);
    names->addWidget(m_serial);

    m_avatar = new OVNAvatar(device.ownerInitials, 24, photoURL, this);
    QVBoxLayout* ownerLines = addFlexibleCell(m_avatar, 6);
    m_owner = new OVNLabel(device.ownerName, OVNType::arial(13), OVNColor::ink());
    m_owner->setElideMode(Qt::ElideRight);
    ownerLines->addWidget(m_owner);
    m_checkInBelow = new OVNLabel(device.checkInRelative, OVNType::arial(12), OVNColor::muted());
    m_checkInBelow->setElideMode(Qt::ElideRight);
    // The row starts in its wide form, where the check-in time has its own column; setCompact
    // shows this copy instead.
    m_checkInBelow->hide();
    ownerLines->addWidget(m_checkInBelow);

    m_checkIn = new OVNLabel(device.checkInRelative, OVNType::arial(13), OVNColor::muted());
    m_checkIn->setElideMode(Qt::ElideRight);
    // A fixed width keeps this column aligned from row to row, while the flexible cells before it
    // share what is left.
    m_checkIn->setFixedWidth(kCheckInWidth);
    row->addWidget(m_checkIn);

    // The wrapper holds the column's width and is what setCompact hides, so refill can replace the
    // marks inside it without touching either.
    auto* management = new QWidget(this);
    m_management = management;
    management->setFixedWidth(kManagementWidth);
    auto* managementRow = new QHBoxLayout(management);
    managementRow->setContentsMargins(0, 0, 0, 0);
    m_marks = new OVNManagementTriplet(device.ovnEnrolled, device.mdmEnrolled, device.rmmEnrolled,
                                       false, management);
    managementRow->addWidget(m_marks);
    // Takes up the spare width, so the marks stay at the left.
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

// Shared by likeness and refill, as is samePicture, so that the score agrees with what a refill
// really keeps.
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

// The weights rank the parts: marks (4) outweigh picture (2) and avatar (1) together. A row with
// the same marks and avatar but another picture scores 5 and beats one that shares only picture
// and avatar, with 3. At 7 nothing has to be remade.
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
        // The fixed size belonged to the old frame, so the new one needs it set again.
        m_frame->setFixedSize(54, 39);
    }
    if (device.ownerInitials != m_device.ownerInitials || photoURL != m_photoURL) {
        rowrefill::replacePart(
            m_avatar, new OVNAvatar(device.ownerInitials, 24, photoURL, m_avatar->parentWidget()));
        // The photo is passed beside the device and is not covered by m_device, so it is
        // remembered separately for the next comparison.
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
    // Both copies are updated, including the hidden one, so a later change of width needs no
    // refill to show the right time.
    rowrefill::setTextIfChanged(m_checkInBelow, device.checkInRelative);
    // The kind belongs in this test because the tooltip depends on it: a phone and a computer can
    // share a label yet need different help.
    if (device.statusLabel != m_device.statusLabel || device.statusTone != m_device.statusTone ||
        device.kind != m_device.kind) {
        m_badge->setLabel(device.statusLabel);
        m_badge->setTone(device.statusTone);
        m_badge->setToolTip(badgeHelp(device.statusLabel, device.kind));
    }
    // Must stay last, since every comparison above is against the device shown before.
    m_device = device;
}

// Works from the label's exact wording, so a reworded label has to be changed here as well. Other
// labels give an empty string, which also clears the tooltip that a reused row had for its
// previous device.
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

// The check-in time remains visible at either width, in one of its two places; the management
// marks have no compact form and disappear.
void FleetDeviceRow::setCompact(bool compact)
{
    m_checkIn->setVisible(!compact);
    m_management->setVisible(!compact);
    m_checkInBelow->setVisible(compact);
}

} // namespace olvane
