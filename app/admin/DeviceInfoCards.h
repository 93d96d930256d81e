// DeviceInfoCards and AssetDetailView: the cards about one fleet device, and the fleet's detail
// page around them.
#pragma once

#include "app/admin/FleetItem.h"

#include <QString>
#include <QWidget>

#include <optional>

namespace olvane {

class ModelPictureSource;
class OVNCard;

/// What the cards say about one device: details with ownership, security and compliance with the
/// management marks, and the last reported metrics when the device has any. Read-only; shown by
/// the fleet's detail page and by the page of another of the person's own devices.
class DeviceInfoCards final : public QWidget
{
    Q_OBJECT

public:
    explicit DeviceInfoCards(const FleetItem& item, QWidget* parent = nullptr);

    /// One label-value row of a card: the value as text, or a badge.
    struct Row
    {
        QString label;
        QString value;
        bool mono = false;
        std::optional<AssetStatus> badge;

        friend bool operator==(const Row&, const Row&) = default;
    };

    static std::vector<Row> detailRows(const FleetItem& item);
    static std::vector<Row> securityRows(const FleetItem& item);
    /// "CPU", "Memory" and "Disk" as far as reported; none for a registration.
    static std::vector<Row> metricRows(const FleetItem& item);
    /// Whether the metrics card shows: an asset with a CPU figure or a memory or disk total.
    static bool hasMetrics(const FleetItem& item);

    OVNCard* detailsCard() const { return m_details; }
    OVNCard* securityCard() const { return m_security; }
    /// Null when the device reported no metrics.
    OVNCard* metricsCard() const { return m_metrics; }

private:
    OVNCard* m_details;
    OVNCard* m_security;
    OVNCard* m_metrics = nullptr;
};

/// The fleet's page of one device: back to the list, the picture, name and status, a notice for
/// a registration still waiting, and the device's cards. Read-only; `back` is its one action.
class AssetDetailView final : public QWidget
{
    Q_OBJECT

public:
    AssetDetailView(const FleetItem& item, ModelPictureSource* pictures, QWidget* parent = nullptr);

    /// The model (or the kind word), the owner and the check-in, joined by " · ".
    static QString subline(const FleetItem& item);
    /// The notice of a registration still waiting; none for an asset.
    static std::optional<QString> pendingNotice(const FleetItem& item);

    const FleetItem& item() const { return m_item; }
    DeviceInfoCards* cards() const { return m_cards; }

Q_SIGNALS:
    void back();

private:
    FleetItem m_item;
    DeviceInfoCards* m_cards;
};

} // namespace olvane
