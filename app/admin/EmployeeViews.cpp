// EmployeeRow and EmployeeDetailView: one person of the people table, and a person's page.
#include "app/admin/EmployeeViews.h"

#include "app/admin/EmployeeList.h"
#include "app/admin/GroupedListPage.h"
#include "app/admin/RowRefill.h"
#include "app/chatscreens/DeviceMarks.h"
#include "app/design/OVNAvatar.h"
#include "app/design/OVNBadge.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNIcon.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"
#include "app/platform/PlatformDates.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Stands in for a role, line manager or Workspace admin flag that is not present.
const QString kPersonDash = u"\u2014"_s;

// The caller words the missing case: "Not known" for the MFA requirement, a dash for the Workspace
// admin flag.
QString yesNo(std::optional<bool> value, const QString& absent)
{
    if (!value) {
        return absent;
    }
    return *value ? u"Yes"_s : u"No"_s;
}

OVNCard* personCard(const QString& title, QWidget* parent)
{
    auto* card = new OVNCard(parent);
    // With Maximum as its vertical policy the card does not grow beyond its size hint, so spare
    // page height goes to the stretch at the end of the column.
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    card->addWidget(new OVNCardHeader(title, std::nullopt, card));
    return card;
}

void addPersonRow(OVNCard* card, const QString& label, const QString& value, bool mono = false,
                  std::optional<AssetStatus> badge = std::nullopt)
{
    // The line goes above the row, so it also parts the first row from the card's header and
    // leaves none below the last. The header must therefore already be in the card, as personCard
    // arranges.
    card->addWidget(new OVNHairline(card));
    // Without a badge the trailing widget is null and the row shows its value. The callers that
    // pass a badge pass an empty value with it.
    QWidget* trailing = badge ? new OVNBadge(badge->label, badge->tone, card) : nullptr;
    card->addWidget(new OVNCardRow(label, value, mono, trailing, card));
}

} // namespace

AssetStatus employeeBadge(const PlatformEmployee& employee, const std::optional<QString>& attention)
{
    // An attention text replaces the active state altogether, in the warning tone. A deactivated
    // employee gets the neutral badge below only when the caller passes no attention text.
    if (attention) {
        return {*attention, OVNTone::warn};
    }
    return employee.isActive ? AssetStatus{u"Active"_s, OVNTone::ok}
                             : AssetStatus{u"Deactivated"_s, OVNTone::neutral};
}

// The initials, photo address, device count and status are stored beside the widgets as a record
// of what the row shows. refill() compares against them to decide what to touch, so they must
// change together with the widgets.
EmployeeRow::EmployeeRow(const PlatformEmployee& employee, int deviceCount,
                         const std::optional<QString>& attention,
                         const std::optional<QString>& photoURL, QWidget* parent)
    : TableRow(kCompactBelow, parent)
    , m_employee(employee)
    , m_initials(employeeInitials(employee))
    , m_photoURL(photoURL)
    , m_deviceCount(deviceCount)
    , m_status(employeeBadge(employee, attention))
{
    QHBoxLayout* row = cells();
    m_avatar = new OVNAvatar(m_initials, 36, photoURL, this);
    QVBoxLayout* names = addFlexibleCell(m_avatar, 10);
    m_name = new OVNLabel(employee.name, OVNType::arial(13, QFont::Bold), OVNColor::ink());
    m_name->setElideMode(Qt::ElideRight);
    m_email = new OVNLabel(employee.email, OVNType::arial(12), OVNColor::muted());
    m_email->setElideMode(Qt::ElideRight);
    names->addWidget(m_name);
    names->addWidget(m_email);

    m_unit = new OVNLabel(orgUnitName(employee.orgUnit), OVNType::arial(13), OVNColor::ink(), this);
    m_unit->setElideMode(Qt::ElideRight);
    // Ignoring the label's own width keeps a long org-unit name from widening the row. The stretch
    // factor then decides the column's width, and text that does not fit is elided.
    m_unit->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_unit, 1);

    m_devices = new OVNLabel(devicesText(deviceCount), OVNType::arial(13),
                             deviceCount == 0 ? OVNColor::muted() : OVNColor::ink(), this);
    // The same fixed width in every row keeps the column aligned, whether the text is "None" or
    // "12 devices".
    m_devices->setFixedWidth(kDevicesWidth);
    row->addWidget(m_devices);

    // The badge sits in a holder of fixed width with a stretch after it, so the column lines up
    // between rows while the badge keeps its natural width at the left.
    auto* status = new QWidget(this);
    status->setFixedWidth(kStatusWidth);
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(0, 0, 0, 0);
    m_badge = new OVNBadge(m_status.label, m_status.tone, status);
    statusRow->addWidget(m_badge);
    statusRow->addStretch(1);
    row->addWidget(status);
}

void EmployeeRow::refill(const PlatformEmployee& employee, int deviceCount,
                         const std::optional<QString>& attention,
                         const std::optional<QString>& photoURL)
{
    // The avatar cannot change in place: it is remade when it differs.
    const QString initials = employeeInitials(employee);
    // Both inputs of the avatar are compared: a new name with the same initials, such as "Ada
    // Long" after "Ann Lee", leaves it in place. The replacement needs the constructor's size of
    // 36, or the row would change its look after a refill.
    if (initials != m_initials || photoURL != m_photoURL) {
        rowrefill::replacePart(m_avatar,
                               new OVNAvatar(initials, 36, photoURL, m_avatar->parentWidget()));
        m_initials = initials;
        m_photoURL = photoURL;
    }
    rowrefill::setTextIfChanged(m_name, employee.name);
    rowrefill::setTextIfChanged(m_email, employee.email);
    rowrefill::setTextIfChanged(m_unit, orgUnitName(employee.orgUnit));
    // Text and colour depend on the count alone, so one comparison covers both. The colour rule
    // must stay the same as in the constructor.
    if (deviceCount != m_deviceCount) {
        m_devices->setText(devicesText(deviceCount));
        m_devices->setColor(deviceCount == 0 ? OVNColor::muted() : OVNColor::ink());
        m_deviceCount = deviceCount;
    }
    // The badge is worked out from the new record and the new attention text, then compared as a
    // whole, so a change of tone alone is also shown.
    const AssetStatus status = employeeBadge(employee, attention);
    if (status != m_status) {
        m_badge->setLabel(status.label);
        m_badge->setTone(status.tone);
        m_status = status;
    }
    // Stored even when no widget changed, since the record can differ in fields the row does not
    // display.
    m_employee = employee;
}

int EmployeeRow::likeness(const PlatformEmployee& employee,
                          const std::optional<QString>& photoURL) const
{
    // Gives 1 exactly when refill() would keep the avatar, the part it has to rebuild rather than
    // update. The test must mirror the one in refill().
    return photoURL == m_photoURL && employeeInitials(employee) == m_initials ? 1 : 0;
}

QString EmployeeRow::devicesText(int deviceCount)
{
    if (deviceCount == 0) {
        return u"None"_s;
    }
    // One gives "1 device" and three give "3 devices".
    return QString::number(deviceCount) + (deviceCount == 1 ? u" device"_s : u" devices"_s);
}

void EmployeeRow::setCompact(bool compact)
{
    // The layout gives a hidden label no room, so its share of the width passes to the name and
    // email cell.
    m_unit->setVisible(!compact);
}

QString EmployeeDetailView::roleText(const std::optional<QString>& role)
{
    if (!role) {
        return kPersonDash;
    }
    // The known role needs its own case because the general rule below would capitalise both words
    // and give "Company Admin".
    if (*role == u"company-admin"_s) {
        return u"Company admin"_s;
    }
    if (*role == u"user"_s) {
        return u"User"_s;
    }
    // The role is copied first because replace() changes the string in place. A role such as
    // "billing-viewer" becomes "Billing Viewer".
    QStringList words = QString(*role).replace(u'-', u' ').split(u' ');
    for (QString& w : words) {
        // The rest of the word is lowered too, so "IT-ADMIN" becomes "It Admin". An empty piece
        // from a double hyphen stays empty, as left() and mid() accept empty text.
        w = w.left(1).toUpper() + w.mid(1).toLower();
    }
    return words.join(u' ');
}

QString EmployeeDetailView::referenceText(qint64 number)
{
    // Four digits are a minimum, not a limit: 42 gives "EMP-0042" and 12345 gives "EMP-12345". The
    // cast makes the argument the type that %lld requires, which a variadic call does not check.
    return QString::asprintf("EMP-%04lld", static_cast<long long>(number));
}

QString EmployeeDetailView::deviceLine(const PlatformAsset& asset, const QDateTime& now)
{
    // The word for the asset's kind is used when the model is absent. A model that is present but
    // empty is kept as it is.
    const QString model = asset.modelIdentifier.value_or(word(asset.kind()));
    // `now` comes from the caller, so the devices on one page are measured from the same moment.
    // With model "X1" and no check-in the line reads "X1 · last seen never".
    const QString seen =
        asset.lastSeen ? relativeTimeText(*asset.lastSeen, now, mediumDateFormatter()) : u"never"_s;
    return model + u" \u00B7 last seen "_s + seen;
}

EmployeeDetailView::EmployeeDetailView(const PlatformEmployee& employee,
                                       const std::vector<PlatformAsset>& deviceList,
                                       const std::optional<QString>& attention,
                                       const QDateTime& now, QWidget* parent)
    : QWidget(parent)
{
    // The page is filled once, here, from the employee, devices and attention text passed in. The
    // helper supplies the pane that parents the widgets and the column they are stacked in.
    DetailPage detailPage(this, u"Users"_s);
    QWidget* page = detailPage.pane;
    QVBoxLayout* column = detailPage.column;
    connect(detailPage.backButton, &QPushButton::clicked, this, &EmployeeDetailView::back);

    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    header->addWidget(new OVNAvatar(employeeInitials(employee), 56, std::nullopt, page));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* name =
        new OVNLabel(employee.name, OVNType::arial(22, QFont::Bold, -0.44), OVNColor::ink(), page);
    name->setObjectName(u"personName"_s);
    titles->addWidget(name);
    titles->addWidget(new OVNLabel(employee.email, OVNType::arial(13), OVNColor::muted(), page));
    header->addLayout(titles, 1);
    // The table row uses this same function, so page and row agree as long as both get the same
    // record and attention text.
    const AssetStatus status = employeeBadge(employee, attention);
    auto* badge = new OVNBadge(status.label, status.tone, page);
    badge->setObjectName(u"personStatus"_s);
    header->addWidget(badge);
    column->addLayout(header);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(16);
    OVNCard* details = personCard(u"Details"_s, page);
    details->setObjectName(u"detailsCard"_s);
    addPersonRow(details, u"Role"_s, roleText(employee.role));
    addPersonRow(details, u"Org unit"_s, orgUnitName(employee.orgUnit));
    addPersonRow(details, u"Line manager"_s, employee.managerEmail.value_or(kPersonDash));
    addPersonRow(details, u"Reference"_s, referenceText(employee.referenceNumber), true);
    // Starts as the unknown state and is replaced only when enrolment was reported, so a missing
    // value is not shown as "Off".
    AssetStatus mfa{u"Not known"_s, OVNTone::neutral};
    if (employee.mfaEnrolled) {
        mfa = *employee.mfaEnrolled ? AssetStatus{u"On"_s, OVNTone::ok}
                                    : AssetStatus{u"Off"_s, OVNTone::err};
    }
    addPersonRow(details, u"MFA"_s, QString(), false, mfa);
    addPersonRow(details, u"MFA required"_s, yesNo(employee.mfaEnforced, u"Not known"_s));
    cards->addWidget(details, 1, Qt::AlignTop);
    // An employee who is not synced gets no such card, and `m_workspace` is not assigned here.
    if (employee.googleSynced) {
        OVNCard* workspace = personCard(u"Google Workspace"_s, page);
        workspace->setObjectName(u"workspaceCard"_s);
        addPersonRow(workspace, u"Sync"_s, QString(), false, AssetStatus{u"Synced"_s, OVNTone::ok});
        addPersonRow(workspace, u"Workspace admin"_s,
                     yesNo(employee.isWorkspaceAdmin, kPersonDash));
        addPersonRow(workspace, u"Last sign-in"_s,
                     employee.googleLastLoginAt
                         ? relativeTimeText(*employee.googleLastLoginAt, now, mediumDateFormatter())
                         : u"Never"_s);
        // Both cards have stretch 1 and share the width equally; a lone details card takes the
        // full row. Top alignment keeps the shorter card from being stretched to the height of the
        // taller.
        cards->addWidget(workspace, 1, Qt::AlignTop);
        m_workspace = workspace;
    }
    column->addLayout(cards);

    OVNCard* devices = personCard(u"Devices"_s, page);
    devices->setObjectName(u"devicesCard"_s);
    m_devices = devices;
    // Parts the header from whatever follows, be it the empty message or the first device, so the
    // loop below draws lines only between devices.
    devices->addWidget(new OVNHairline(devices));
    if (deviceList.empty()) {
        auto* none = new QWidget(devices);
        none->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* noneRow = new QHBoxLayout(none);
        noneRow->setContentsMargins(16, 16, 16, 16);
        noneRow->addWidget(
            new OVNLabel(u"No devices assigned."_s, OVNType::arial(13), OVNColor::muted(), none));
        noneRow->addStretch(1);
        devices->addWidget(none);
    }
    for (std::size_t i = 0; i < deviceList.size(); ++i) {
        const PlatformAsset& asset = deviceList[i];
        auto* line = new QWidget(devices);
        // The asset's id serves as the object name, so the line of one device can be looked up
        // among the card's children.
        line->setObjectName(asset.id);
        line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(12);
        auto* icon =
            new OVNIconView(OVNDeviceFrame::symbolName(asset.kind()), 15, QFont::Normal, line);
        icon->setColor(OVNColor::muted());
        row->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(new OVNLabel(assetDisplayName(asset), OVNType::arial(13, QFont::Bold),
                                      OVNColor::ink(), line));
        texts->addWidget(
            new OVNLabel(deviceLine(asset, now), OVNType::arial(12), OVNColor::muted(), line));
        row->addLayout(texts, 1);
        // The reporting state is judged against the same `now` as the "last seen" text, so badge
        // and text describe one moment.
        const AssetStatus reporting = assetReportingStatus(asset, now);
        row->addWidget(new OVNBadge(reporting.label, reporting.tone, line));
        devices->addWidget(line);
        // No line follows the last device: with three devices, lines come after indexes 0 and 1.
        if (i + 1 < deviceList.size()) {
            devices->addWidget(new OVNHairline(devices));
        }
    }
    column->addWidget(devices);
    // Takes up the remaining height, so the header and cards stay together at the top of the page.
    column->addStretch(1);
    detailPage.finish();
}

} // namespace olvane
