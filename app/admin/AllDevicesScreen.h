// AllDevicesScreen: the company's whole fleet for administrators, grouped by department, with
// search, three dropdown filters and a device's detail.
#pragma once

#include "app/admin/FleetDeviceRow.h"
#include "app/admin/FleetList.h"
#include "app/admin/GroupedListScreen.h"

namespace olvane {

class AssetDetailView;

using FleetListScreen = GroupedListScreen<FleetList, FleetFilters, FleetItem, FleetDeviceRow>;

/// Keeps the company store fresh while shown (at once unless fresh, then every 60 s), follows
/// requests to open a device, and holds only view state: the search, the filters, the open
/// dropdown and the selected item.
class AllDevicesScreen final : public FleetListScreen
{
    Q_OBJECT

public:
    static inline const QString kDept = QStringLiteral("dept");
    static inline const QString kAssign = QStringLiteral("assign");
    static inline const QString kStatus = QStringLiteral("status");

    explicit AllDevicesScreen(FleetScreenHost& host, QWidget* parent = nullptr);

    const std::optional<FleetItem>& selectedItem() const { return m_selected; }
    void openRequested(const FleetRequest& request);
    AssetDetailView* detail() const;

private:
    std::unique_ptr<FleetList> makeList() const override;
    bool listEmpty() const override;
    QString emptyMessage() const override;
    QString recordKey(const FleetItem& item) const override;
    FleetDeviceRow* makeRow(const FleetItem& item) override;
    void refillRow(FleetDeviceRow& row, const FleetItem& item) override;
    int rowLikeness(const FleetDeviceRow& row, const FleetItem& item) const override;
    std::optional<QString> bandTrailing(qint64 count) const override;
    QWidget* makeDetail(const FleetItem& item) override;
    /// The owner's picture a row of `item` shows.
    std::optional<QString> photoOf(const FleetItem& item) const;
};

} // namespace olvane
