// ContentView: the signed-in main window: the sidebar beside the selected screen.
#pragma once

#include "app/core/ScreenRouter.h"
#include "base/async/TaskHandle.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QStackedLayout;

namespace olvane {

class AppSidebar;
class ChatScreenHost;
class ChatStore;
class CompanyStore;
class OlvaneApp;

/// Owns the company store and the chat store while shown; follows the router's screen requests,
/// links and notices; refreshes the inbox and the company lists, then the inbox every 300 s; runs
/// the signed-in start-up (app events, the app-update event, enrolment, and enrolment again for
/// each install link). Everything ends with the view.
class ContentView final : public QWidget
{
    Q_OBJECT

public:
    static constexpr Duration kAlertsPeriod = std::chrono::seconds(300);

    explicit ContentView(OlvaneApp& app, QWidget* parent = nullptr);
    ~ContentView() override;

    AppScreen screen() const { return m_screen; }
    void setScreen(AppScreen screen);
    AppRole role() const;
    AppSidebar* sidebar() const { return m_sidebar; }
    QWidget* detail() const { return m_detail; }
    CompanyStore& companyStore() { return *m_companyStore; }
    ChatStore& chatStore() { return *m_chatStore; }

    /// The screen a router request leads to: administrators' screens are refused to others.
    static std::optional<AppScreen> acceptedRequest(AppScreen requested, AppRole role);
    /// The account row's name: the sign-in name, else the profile's e-mail, else "—".
    static QString userName(const std::optional<QString>& signInName,
                            const std::optional<QString>& profileEmail);
    /// Two letters: first and last words' first letters, or the name's first two characters.
    static QString userInitials(const QString& name);
    /// Company name and role label joined by " · "; empty when neither is known.
    static QString userSubline(const std::optional<QString>& companyName,
                               const std::optional<QString>& role);

private:
    void rebuildSidebar();
    void showDetail();
    void openRequest(NotificationOpenRequest request);
    static QCoro::Task<> refreshLoop(QPointer<ContentView> self, CancellationToken cancel);
    static QCoro::Task<> runEnrollment(QPointer<ContentView> self, CancellationToken cancel);
    static QCoro::Task<> startSignedInServices(QPointer<ContentView> self,
                                               CancellationToken cancel);

    OlvaneApp& m_app;
    std::unique_ptr<CompanyStore> m_companyStore;
    std::unique_ptr<ChatStore> m_chatStore;
    std::unique_ptr<ChatScreenHost> m_chatHost;
    AppScreen m_screen = AppScreen::chat;
    AppSidebar* m_sidebar = nullptr;
    QWidget* m_detail = nullptr;
    QStackedLayout* m_detailStack = nullptr;
    QObject* m_liveChatRequests = nullptr;
    TaskHandle m_refresh;
    TaskHandle m_startup;
    TaskHandle m_linkRun;
};

} // namespace olvane
