// Device marks: the framed device picture, the management-status triplet and the restart reminder.
#pragma once

#include "app/modelpictures/ModelPictureSource.h"
#include "app/platform/CompanyRecords.h"
#include "base/async/Cancellation.h"
#include "base/async/TaskHandle.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

namespace olvane {

class OVNLabel;

/// The reminder under the count of days since the last restart. A count below zero (a clock set
/// back) reads as a restart today, never as more than the three-day window.
QString restartReminderText(int days);

/// A device as a small framed picture: the model's product picture when the store holds one,
/// else a symbol for its kind. Asks the store to load the picture while shown, once per
/// "model#generation" key.
class OVNDeviceFrame : public QWidget
{
    Q_OBJECT

public:
    OVNDeviceFrame(double width, double height, std::optional<QString> modelIdentifier,
                   DeviceKind kind, ModelPictureSource* pictures, QWidget* parent = nullptr);

    static QString symbolName(DeviceKind kind);
    /// 0.45 × the smaller side.
    double symbolSize() const;
    bool showsPicture() const;
    /// The key of the last load started; empty before the frame is first shown.
    const QString& loadKey() const { return m_loadKey; }
    QSize sizeHint() const override { return size(); }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString currentKey() const;
    void followKey();
    static QCoro::Task<> loadPicture(QPointer<ModelPictureSource> pictures, QString model,
                                     CancellationToken cancel);

    double m_width;
    double m_height;
    std::optional<QString> m_model;
    DeviceKind m_kind;
    QPointer<ModelPictureSource> m_pictures;
    QString m_loadKey;
    TaskHandle m_load;
};

/// Whether a Mac is enrolled with this app's management, with an MDM service and with the
/// remote-monitoring tool: three short marks, bold ink when on, faded when off.
class OVNManagementTriplet : public QWidget
{
    Q_OBJECT

public:
    /// The remote-monitoring vendor named in the third mark's tooltip.
    static inline const QString kRemoteMonitoringVendor = QStringLiteral("rmm.olvane.net");

    OVNManagementTriplet(bool ovn, std::optional<bool> mdm, bool rmm, bool card,
                         QWidget* parent = nullptr);

    /// "enrolled", "not enrolled", or for an unknown state "not known".
    static QString stateWord(std::optional<bool> on);
    /// "Olvane enrolled, MDM not known, RMM not enrolled".
    static QString accessibleText(bool ovn, std::optional<bool> mdm, bool rmm);

    /// The marks "OVN", "MDM", "RMM" in order.
    OVNLabel* mark(int index) const { return m_marks[index]; }
    OVNLabel* separator(int index) const { return m_separators[index]; }

private:
    OVNLabel* m_marks[3];
    OVNLabel* m_separators[2];
};

} // namespace olvane
