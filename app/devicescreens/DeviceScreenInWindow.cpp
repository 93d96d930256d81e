// The this-device screen's host over the running app.
#include "app/devicescreens/DeviceScreenInWindow.h"

#include "app/agentlink/AgentManager.h"
#include "app/agentlink/ManagementSurveyStore.h"
#include "app/core/MonitorCompliance.h"
#include "app/core/OlvaneApp.h"
#include "app/core/PlatformSession.h"
#include "app/devicescreens/ThisDeviceHost.h"
#include "app/devicescreens/ThisDeviceScreen.h"
#include "app/modelpictures/ModelPictureStore.h"
#include "app/monitor/SystemMonitor.h"
#include "app/signin/OlvaneAuthService.h"
#include "app/signin/SignInService.h"
#include "os/Administrators.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Puts the this-device screen into the running app's window. thisDeviceScreenInWindow makes a
// HostedDeviceScreen, which first builds an AppDeviceHost and then the ThisDeviceScreen that gets
// its data through that host. The host mostly forwards each call to the app or to a shared store,
// so the screen sees the current value and not a copy. It holds plain references to the app and
// the company store, and both must outlive the widget.
class AppDeviceHost final : public ThisDeviceHost
{
public:
    AppDeviceHost(OlvaneApp& app, CompanyStore& company)
        : m_app(app)
        , m_company(company)
    {}

    CompanyStore& companyStore() override { return m_company; }
    PlatformAPIClient makeClient() override { return m_app.makeClient(); }
    Clock& clock() override { return *m_app.clock(); }
    SystemMonitor* monitor() override { return m_app.monitor(); }
    ComplianceService* complianceService() override { return m_app.complianceService(); }
    std::shared_ptr<ComplianceMonitor> complianceRows() override { return m_app.complianceRows(); }
    AgentManager& agent() override { return AgentManager::shared(); }
    ManagementSurveyStore& surveys() override { return ManagementSurveyStore::shared(); }
    ModelPictureSource* pictures() override { return &ModelPictureStore::shared(); }
    EnrollmentNotice& notice() override { return EnrollmentNotice::shared(); }
    bool isAuthenticated() const override { return m_app.authService().isAuthenticated(); }
    std::optional<Me> me() const override { return m_app.platformSession().me(); }
    QCoro::Task<PlatformResult<QString>> accessToken() override
    {
        return m_app.authService().accessToken({});
    }
    std::shared_ptr<OlvaneAuthService> makeEnrollmentService() override
    {
        // The pointer is built from an empty owner and the address of the app's agent link, so it
        // counts no references and never deletes the link. The app keeps ownership, and the
        // service must not be used after the app is gone.
        return OlvaneAuthService::create(OlvaneAuthService::Setup::live(
            std::shared_ptr<AgentLink>(std::shared_ptr<void>(), &m_app.agent())));
    }
    QCoro::Task<ScreenLockSettings> readScreenLock() override
    {
        // Process-wide: a reading still running when the screen goes away keeps its readers.
        static const std::shared_ptr<StateReaders> readers = StateReaders::thisMachine();
        return readers->readScreenLockSettings();
    }
    // This and hostName give the same text, since both read the machine's host name.
    QString computerName() const override { return QSysInfo::machineHostName(); }
    QString hostName() const override { return QSysInfo::machineHostName(); }
    bool isAdministrator() override
    {
        // Asked once per process: group membership does not change under a running session.
        static const bool administrator = olvane::isAdministrator(::getuid());
        return administrator;
    }
    void confirmUninstall(QWidget* parent, std::function<void()> confirmed) override
    {
        // open() below returns at once, so the box has to live on the heap past this call; it
        // deletes itself when closed, or goes earlier with its parent.
        auto* box = new QMessageBox(parent);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowTitle(u"Uninstall Level from this computer?"_s);
        box->setText(u"Uninstall Level from this computer?"_s);
        box->setInformativeText(u"IT won't be able to look after this computer through Level "
                                u"until it's installed again."_s);
        QPushButton* uninstall = box->addButton(u"Uninstall Level"_s, QMessageBox::DestructiveRole);
        // A Cancel button is also what Escape triggers in a message box, so leaving that way
        // uninstalls nothing.
        box->addButton(QMessageBox::Cancel);
        QObject::connect(box, &QMessageBox::buttonClicked, box,
                         [uninstall, confirmed = std::move(confirmed)](QAbstractButton* chosen) {
                             // Every button arrives here, so the pointer is compared to tell the
                             // choices apart. An empty function is skipped because calling one
                             // would throw.
                             if (chosen == uninstall && confirmed) {
                                 confirmed();
                             }
                         });
        box->open();
    }

private:
    OlvaneApp& m_app;
    CompanyStore& m_company;
};

/// Holds the screen and the host it reads, and ends the screen before the host.
class HostedDeviceScreen final : public QWidget
{
public:
    HostedDeviceScreen(OlvaneApp& app, CompanyStore& company, ComplianceDetailMaker make,
                       QWidget* parent)
        : QWidget(parent)
        , m_host(std::make_unique<AppDeviceHost>(app, company))
    {
        // Set before the screen is made, so the maker is already in place for anything the
        // screen's constructor reads from the host.
        m_host->makeComplianceDetail = std::move(make);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_screen = new ThisDeviceScreen(*m_host, this);
        layout->addWidget(m_screen);
    }
    // Members are destroyed before QWidget's destructor deletes child widgets, so without this the
    // screen would outlive the host it refers to. Deleting it here also takes it off the child
    // list, so it isn't deleted twice.
    ~HostedDeviceScreen() override { delete m_screen; }

private:
    std::unique_ptr<AppDeviceHost> m_host;
    QWidget* m_screen = nullptr;
};

} // namespace

// The widget belongs to `parent`, or to the caller when that is null. An empty maker is passed on
// as it is.
QWidget* thisDeviceScreenInWindow(OlvaneApp& app, CompanyStore& company, QWidget* parent,
                                  ComplianceDetailMaker makeComplianceDetail)
{
    return new HostedDeviceScreen(app, company, std::move(makeComplianceDetail), parent);
}

} // namespace olvane
