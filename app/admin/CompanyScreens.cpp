// The all-devices and people screens in the signed-in window, each with the host it reads.
#include "app/admin/CompanyScreens.h"

#include "app/admin/AllDevicesScreen.h"
#include "app/admin/EmployeesScreen.h"
#include "app/admin/FleetScreenHost.h"
#include "app/core/OlvaneApp.h"
#include "app/core/Published.h"
#include "app/signin/SignInService.h"

#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace olvane {

namespace {

/// The company screens' view of the window: its company store, clients from the sign-in
/// service, the signed-in person, and the router's requests to open a device or a person.
class AppFleetHost final : public FleetScreenHost
{
public:
    AppFleetHost(OlvaneApp& app, CompanyStore& store)
        : m_app(app)
        , m_store(store)
    {}

    CompanyStore& companyStore() override { return m_store; }
    PlatformAPIClient makeClient() override { return m_app.makeClient(); }
    Clock& clock() override { return *m_app.clock(); }
    std::optional<QString> userEmail() const override { return m_app.authService().userEmail(); }
    std::optional<QString> userProfilePicture() const override
    {
        return m_app.authService().userProfilePicture();
    }
    void followFleetRequests(QObject* context, std::function<void(FleetRequest)> open) override
    {
        takeRequests<FleetTarget>(m_app.router().fleetToOpen, context, std::move(open));
    }
    void followPersonRequests(QObject* context, std::function<void(PlatformEmployee)> open) override
    {
        takeRequests<PlatformEmployee>(m_app.router().personToOpen, context, std::move(open));
    }

private:
    OlvaneApp& m_app;
    CompanyStore& m_store;
};

/// Holds a company screen and the host it reads, and ends the screen before the host.
class HostedCompanyScreen final : public QWidget
{
public:
    HostedCompanyScreen(AppScreen screen, OlvaneApp& app, CompanyStore& company, QWidget* parent)
        : QWidget(parent)
        , m_host(std::make_unique<AppFleetHost>(app, company))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        if (screen == AppScreen::fleet) {
            m_screen = new AllDevicesScreen(*m_host, this);
        } else {
            m_screen = new EmployeesScreen(*m_host, this);
        }
        layout->addWidget(m_screen);
    }
    ~HostedCompanyScreen() override { delete m_screen; }

private:
    std::unique_ptr<FleetScreenHost> m_host;
    QWidget* m_screen = nullptr;
};

} // namespace

QWidget* companyScreenInWindow(AppScreen screen, OlvaneApp& app, CompanyStore& company,
                               QWidget* parent)
{
    if (screen != AppScreen::fleet && screen != AppScreen::employees) {
        return nullptr;
    }
    return new HostedCompanyScreen(screen, app, company, parent);
}

} // namespace olvane
