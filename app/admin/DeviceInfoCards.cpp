// DeviceInfoCards and AssetDetailView: the cards about one fleet device, and the detail page.
#include "app/admin/DeviceInfoCards.h"

#include "app/admin/GroupedListPage.h"
#include "app/chatscreens/DeviceMarks.h"
#include "app/design/OVNBadge.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNRoundedPanel.h"
#include "app/design/OVNType.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Lays out everything shown about one fleet device. Static functions first reduce the item to
// plain rows of label, value and badge, and cardOf or the constructor then turns those rows into
// widgets, so wording is decided apart from layout. Mobile devices and computers get different
// rows. AssetDetailView puts a header and, for a waiting registration, a banner above those cards,
// and passes its back button on as a signal.
const QString kCardsDash = u"\u2014"_s;

// An unset state means nothing was reported, so it reads "Unknown" in the neutral tone and is not
// mistaken for "Off", which carries the error tone.
AssetStatus onOff(std::optional<bool> state)
{
    if (!state) {
        return {u"Unknown"_s, OVNTone::neutral};
    }
    return *state ? AssetStatus{u"On"_s, OVNTone::ok} : AssetStatus{u"Off"_s, OVNTone::err};
}

OVNCard* cardOf(const QString& title, const std::vector<DeviceInfoCards::Row>& rows,
                QWidget* trailingLine, QWidget* parent)
{
    auto* card = new OVNCard(parent);
    card->addWidget(new OVNCardHeader(title, std::nullopt, card));
    card->addWidget(new OVNHairline(card));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DeviceInfoCards::Row& row = rows[i];
        QWidget* badge =
            row.badge ? new OVNBadge(row.badge->label, row.badge->tone, card) : nullptr;
        card->addWidget(new OVNCardRow(row.label, row.value, row.mono, badge, card));
        // A hairline follows a row only if something comes after it. Three rows alone get two
        // hairlines here; with a trailing line they get three, the last one separating that line.
        if (i + 1 < rows.size() || trailingLine) {
            card->addWidget(new OVNHairline(card));
        }
    }
    if (trailingLine) {
        card->addWidget(trailingLine);
    }
    // The Maximum policy stops the card from growing past its natural height, so the shorter of
    // two neighbouring cards is not stretched to match the taller.
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    return card;
}

/// The management marks as the last row of the security card.
QWidget* managementLine(const FleetItem& item)
{
    // Made without a parent, so the caller has to place it in one, as cardOf does by adding it to
    // the card.
    auto* line = new QWidget;
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(16, 12, 16, 12);
    row->addWidget(new OVNLabel(u"Management"_s, OVNType::arial(13), OVNColor::muted(), line));
    row->addStretch(1);
    row->addWidget(
        new OVNManagementTriplet(item.ovnEnrolled, item.mdmEnrolled, item.rmmEnrolled, true, line));
    return line;
}

/// The notice of a registration still waiting, on the warn tone's soft colour.
class PendingBanner final : public OVNRoundedPanel
{
public:
    PendingBanner(const QString& text, QWidget* parent)
        : OVNRoundedPanel(OVNColor::warnSoft(), 10, parent)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 12, 16, 12);
        auto* label = new OVNLabel(text, OVNType::arial(13), OVNColor::warn(), this);
        // The notice runs to two sentences; wrapping lets it break onto further lines instead of
        // asking for its full width.
        label->setWordWrap(true);
        column->addWidget(label);
    }
};

} // namespace

// Absent values are replaced here, so no row is left blank for them: model, version and hostname
// fall back to the dash, the asset tag to "Not set". Mobile devices start with the model and have
// no hostname row.
std::vector<DeviceInfoCards::Row> DeviceInfoCards::detailRows(const FleetItem& item)
{
    const QString model = item.modelIdentifier.isEmpty() ? kCardsDash : item.modelIdentifier;
    const QString version = item.macosVersion.value_or(kCardsDash);
    const QString tag = item.assetTag.value_or(u"Not set"_s);
    // Only the exact word "personal" reads as Personal; every other value is shown as Company.
    const QString ownership = item.ownership == u"personal"_s ? u"Personal"_s : u"Company"_s;
    if (isMobile(item.kind)) {
        // A serial equal to the dash stands for none. Mobile devices spell that out as "Not
        // recorded" and drop the mono style, which is kept for a real serial; computers show the
        // serial as it comes.
        const bool noSerial = item.serial == kCardsDash;
        return {
            {u"Model"_s, model, true, {}},
            {osLabel(item.kind, item.macosVersion), version, true, {}},
            {u"Ownership"_s, ownership, false, {}},
            {u"Serial"_s, noSerial ? u"Not recorded"_s : item.serial, !noSerial, {}},
            {u"Asset tag"_s, tag, true, {}},
        };
    }
    return {
        {u"Serial"_s, item.serial, true, {}},
        {u"Model"_s, model, true, {}},
        {osLabel(item.kind, item.macosVersion), version, true, {}},
        {u"Hostname"_s, item.hostname.value_or(kCardsDash), true, {}},
        {u"Asset tag"_s, tag, true, {}},
        {u"Ownership"_s, ownership, false, {}},
    };
}

// Rows that carry a badge leave their value empty, since the badge holds the answer; the reporting
// row is the reverse, text with no badge.
std::vector<DeviceInfoCards::Row> DeviceInfoCards::securityRows(const FleetItem& item)
{
    if (isMobile(item.kind)) {
        AssetStatus passcode{u"Unknown"_s, OVNTone::neutral};
        if (item.passcode) {
            passcode = *item.passcode ? AssetStatus{u"Set"_s, OVNTone::ok}
                                      : AssetStatus{u"Not set"_s, OVNTone::err};
        }
        AssetStatus biometrics{u"Unknown"_s, OVNTone::neutral};
        // Missing biometrics get the warn tone, milder than the error tone of a missing passcode.
        // An unset value stays "Unknown" in both.
        if (item.biometrics) {
            biometrics = *item.biometrics ? AssetStatus{u"Set up"_s, OVNTone::ok}
                                          : AssetStatus{u"Not set up"_s, OVNTone::warn};
        }
        return {
            {u"Passcode"_s, QString(), false, passcode},
            {u"Face ID or Touch ID"_s, QString(), false, biometrics},
            {u"Olvane app"_s, item.reportingLabel, false, {}},
        };
    }
    return {
        {u"Disk encryption"_s, QString(), false, onOff(item.filevault)},
        {u"Firewall"_s, QString(), false, onOff(item.firewall)},
        {u"Agent"_s, item.reportingLabel, false, {}},
    };
}

bool DeviceInfoCards::hasMetrics(const FleetItem& item)
{
    // The asset is tested first because the metrics are read through it; a registration has no
    // asset and so never has metrics.
    return item.asset &&
           (item.asset->cpuPercent || item.asset->memoryTotalGb || item.asset->diskTotalGb);
}

std::vector<DeviceInfoCards::Row> DeviceInfoCards::metricRows(const FleetItem& item)
{
    std::vector<Row> rows;
    if (!hasMetrics(item)) {
        return rows;
    }
    // Dereferencing is valid only because hasMetrics has already found an asset; keep the early
    // return above it.
    const PlatformAsset& asset = *item.asset;
    if (asset.cpuPercent) {
        // The core count is optional: 37.6 percent on 8 cores gives "38% of 8 cores", and without
        // a count just "38%".
        const QString cores =
            asset.cpuCores ? u" of "_s + QString::number(*asset.cpuCores) + u" cores"_s : QString();
        rows.push_back(
            {u"CPU"_s, QString::asprintf("%.0f%%", *asset.cpuPercent) + cores, false, {}});
    }
    // Both figures are needed for the sentence, so one alone yields no row. Used memory keeps one
    // decimal: 11.34 and 16 give "11.3 of 16 GB".
    if (asset.memoryUsedGb && asset.memoryTotalGb) {
        rows.push_back(
            {u"Memory"_s,
             QString::asprintf("%.1f of %.0f GB", *asset.memoryUsedGb, *asset.memoryTotalGb),
             false,
             {}});
    }
    // Disk sizes are rounded to whole gigabytes on both sides, so 240.4 and 494.4 give "240 of 494
    // GB".
    if (asset.diskUsedGb && asset.diskTotalGb) {
        rows.push_back({u"Disk"_s,
                        QString::asprintf("%.0f of %.0f GB", *asset.diskUsedGb, *asset.diskTotalGb),
                        false,
                        {}});
    }
    return rows;
}

DeviceInfoCards::DeviceInfoCards(const FleetItem& item, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* pair = new QHBoxLayout;
    pair->setSpacing(16);
    m_details = cardOf(u"Details"_s, detailRows(item), nullptr, this);
    // Only computers get the management marks; for mobile devices the null trailing line lets the
    // card end with its last row.
    m_security = cardOf(u"Security & compliance"_s, securityRows(item),
                        isMobile(item.kind) ? nullptr : managementLine(item), this);
    // Equal stretch gives the two cards the same share of the width, and top alignment lets each
    // keep its own height.
    pair->addWidget(m_details, 1, Qt::AlignTop);
    pair->addWidget(m_security, 1, Qt::AlignTop);
    column->addLayout(pair);
    // m_metrics is assigned only in this branch, so code that uses it must allow for a device
    // without this card.
    if (hasMetrics(item)) {
        m_metrics = new OVNCard(this);
        m_metrics->addWidget(
            new OVNCardHeader(u"Last reported metrics"_s, std::nullopt, m_metrics));
        m_metrics->addWidget(new OVNHairline(m_metrics));
        // The CPU and memory rows each bring their hairline, also as the last row.
        for (const Row& row : metricRows(item)) {
            m_metrics->addWidget(new OVNCardRow(row.label, row.value, false, nullptr, m_metrics));
            // The test relies on the label metricRows gives the disk row; if that wording changes,
            // change it here as well.
            if (row.label != u"Disk"_s) {
                m_metrics->addWidget(new OVNHairline(m_metrics));
            }
        }
        m_metrics->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
        column->addWidget(m_metrics);
    }
}

QString AssetDetailView::subline(const FleetItem& item)
{
    // Without a model identifier the word for the device's kind takes its place, so the line does
    // not begin with a separator. An empty owner name would still leave its two separators side by
    // side, as join skips nothing.
    const QString model = item.modelIdentifier.isEmpty() ? word(item.kind) : item.modelIdentifier;
    return QStringList{model, item.ownerName, item.checkInRelative}.join(u" \u00B7 "_s);
}

std::optional<QString> AssetDetailView::pendingNotice(const FleetItem& item)
{
    // An item without an asset is a registration still waiting for approval; only that gets a
    // notice.
    if (item.asset) {
        return std::nullopt;
    }
    return u"This "_s + word(item.kind) +
           u" has asked to join the fleet. Approve or decline it in the Olvane portal \u2014 "
           u"reporting starts once it's approved."_s;
}

AssetDetailView::AssetDetailView(const FleetItem& item, ModelPictureSource* pictures,
                                 QWidget* parent)
    : QWidget(parent)
    , m_item(item)
{
    DetailPage detailPage(this, u"All devices"_s);
    QWidget* page = detailPage.pane;
    page->setObjectName(u"assetDetailPage"_s);
    QVBoxLayout* column = detailPage.column;
    // The page does not close itself: it repeats the click as its own signal, which the list
    // screen connects to goBack.
    connect(detailPage.backButton, &QPushButton::clicked, this, &AssetDetailView::back);

    auto* header = new QHBoxLayout;
    header->setSpacing(20);
    auto* frame = new OVNDeviceFrame(108, 78, item.modelIdentifier, item.kind, pictures, page);
    // Repeats the size given to the constructor so that the layout cannot stretch the frame;
    // change both together.
    frame->setFixedSize(108, 78);
    header->addWidget(frame, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    auto* name =
        new OVNLabel(item.name, OVNType::arial(22, QFont::Bold, -0.44), OVNColor::ink(), page);
    name->setObjectName(u"deviceName"_s);
    auto* sub = new OVNLabel(subline(item), OVNType::arial(14), OVNColor::muted(), page);
    sub->setObjectName(u"deviceSubline"_s);
    titles->addWidget(name);
    titles->addWidget(sub);
    // Takes up the spare height beside the picture, keeping name and subline together at the top.
    titles->addStretch(1);
    header->addLayout(titles, 1);
    header->addWidget(new OVNBadge(item.statusLabel, item.statusTone, page), 0, Qt::AlignTop);
    column->addLayout(header);

    if (const std::optional<QString> notice = pendingNotice(item)) {
        auto* banner = new PendingBanner(*notice, page);
        banner->setObjectName(u"pendingBanner"_s);
        column->addWidget(banner);
    }
    m_cards = new DeviceInfoCards(item, page);
    column->addWidget(m_cards);
    // Absorbs the height left under the cards, so they stay at the top of a tall window.
    column->addStretch(1);
    // Runs once the column holds all its content, the closing stretch included; add new sections
    // before that stretch.
    detailPage.finish();
}

} // namespace olvane
