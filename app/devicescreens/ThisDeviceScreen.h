// ThisDeviceScreen: the this-device place of the main window: the overview of this computer, and
// the compliance and other-device pages it opens.
#pragma once

#include "app/devicescreens/ThisDeviceRules.h"
#include "base/async/TaskHandle.h"
#include "os/state/StateReaders.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

class QVBoxLayout;

namespace olvane {

class ManagementSection;
class ThisDeviceHost;

/// The scrolling overview: header, pending banner, stat cards, security and identity, the
/// management card, other devices and the footer. While shown it mirrors the stored enrolment,
/// reads the screen lock, asks the platform about Level's link (once more after 70 s), feeds the
/// platform's verdicts to the monitor and starts a first compliance sync. Main thread only.
class ThisDeviceOverview final : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kLevelLinkRetry{70};

    ThisDeviceOverview(ThisDeviceHost& host, QWidget* parent = nullptr);
    ~ThisDeviceOverview() override;

    EnrollmentStatus enrollment() const { return m_enrollment; }
    bool hasDeviceCredential() const { return m_hasDeviceCredential; }
    bool isSyncingEnrollment() const { return m_syncingEnrollment; }
    const std::optional<LevelLink>& levelLink() const { return m_levelLink; }
    std::optional<PlatformAsset> thisAsset() const;
    std::vector<PlatformAsset> otherDevices() const;
    QString levelLinkKey() const;
    ManagementSection* management() const { return m_management; }

    /// Reads the stored enrolment again.
    QCoro::Task<> loadEnrollmentState();
    /// The header's "Check again": one re-sync at a time, then the notice.
    void resyncEnrollment();
    void refreshPlatformJudged();

Q_SIGNALS:
    void openCompliance();
    void openOtherDevice(const PlatformAsset& asset);
    /// After the sections were drawn anew.
    void rebuilt();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRebuild();
    void rebuild();
    void followLevelLinkKey();
    QWidget* header(QWidget* parent);
    QWidget* banner(QWidget* parent);
    QWidget* statCards(QWidget* parent);
    QWidget* securityAndIdentity(QWidget* parent);
    QWidget* otherDevicesCard(QWidget* parent);

    static QCoro::Task<> fetchLevelLink(QPointer<ThisDeviceOverview> self,
                                        std::optional<PlatformAsset> asset, bool agentLevel,
                                        CancellationToken cancel);
    static QCoro::Task<> readScreenLock(QPointer<ThisDeviceOverview> self);
    static QCoro::Task<> firstComplianceSync(QPointer<ThisDeviceOverview> self);
    static QCoro::Task<> resync(QPointer<ThisDeviceOverview> self, ThisDeviceHost* host);

    ThisDeviceHost& m_host;
    EnrollmentStatus m_enrollment = EnrollmentStatus::notRequested;
    std::optional<QDateTime> m_requestedAt;
    bool m_hasDeviceCredential = false;
    bool m_syncingEnrollment = false;
    /// The serial the platform-judged rows were last taken for.
    QString m_judgedSerial;
    ScreenLockSettings m_screenLock;
    std::optional<LevelLink> m_levelLink;
    QString m_levelLinkKey;
    TaskHandle m_levelLinkTask;
    bool m_rebuildPending = false;
    bool m_started = false;
    QVBoxLayout* m_column;
    QVBoxLayout* m_sections;
    QVBoxLayout* m_bottom;
    ManagementSection* m_management;
};

/// Another of the person's devices, read-only: picture, name, line and badge, the fleet's cards
/// and where the values come from.
class OtherDevicePage final : public QWidget
{
    Q_OBJECT

public:
    OtherDevicePage(const PlatformAsset& asset, ThisDeviceHost& host, std::function<void()> back,
                    QWidget* parent = nullptr);
};

/// Shows one page: the other device when one is chosen, else the compliance page while it is
/// open and compliance is on, else the overview. Keeps the company data fresh while shown.
class ThisDeviceScreen final : public QWidget
{
    Q_OBJECT

public:
    enum class Page { overview, compliance, otherDevice };

    explicit ThisDeviceScreen(ThisDeviceHost& host, QWidget* parent = nullptr);
    ~ThisDeviceScreen() override;

    Page page() const { return m_page; }
    QWidget* current() const { return m_current; }
    /// The overview, while it is the page shown.
    ThisDeviceOverview* overview() const;

    void showCompliance(bool show);
    void selectOtherDevice(std::optional<PlatformAsset> asset);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void choosePage();

    ThisDeviceHost& m_host;
    bool m_showCompliance = false;
    std::optional<PlatformAsset> m_selected;
    Page m_page = Page::overview;
    QPointer<QWidget> m_current;
    QVBoxLayout* m_layout;
    TaskHandle m_keepFresh;
};

} // namespace olvane
