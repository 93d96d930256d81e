// SignInBrowserSession: the browser sign-in in the system browser, with the callback received
// on a loopback address.
#pragma once

#include "app/signin/OidcClient.h"
#include "base/async/Clock.h"

#include <QObject>

#include <memory>
#include <mutex>

class QTcpServer;
class QTcpSocket;

namespace olvane {

/// Delivers a completion at most once, whichever thread and order the ends arrive in; the
/// completion runs outside the lock.
class OnceCallback
{
public:
    explicit OnceCallback(WebAuthCompletion callback);
    /// Delivers `failure` (nothing for success) unless something was delivered before.
    bool fire(std::optional<SignInError> failure);

private:
    std::mutex m_lock;
    WebAuthCompletion m_callback;
};

/// Opens the sign-in page in the system browser and waits for one request to
/// http://127.0.0.1:<port>/callback. A system browser cannot say that the person closed it, so
/// the wait ends by `cancel()`, by the caller's token or after `kTimeout`, each as the
/// user-cancelled failure. Main thread only, but `finish` and the completion may come from
/// anywhere.
class SignInBrowserSession final : public QObject,
                                   public SignInUserAgent,
                                   public std::enable_shared_from_this<SignInBrowserSession>
{
    Q_OBJECT

public:
    static constexpr Duration kTimeout = std::chrono::minutes(10);
    /// Requests longer than this are not a browser's callback.
    static constexpr qint64 kMaxRequestBytes = 16 * 1024;

    /// What ended the browser part, as the session reports it to `handleCompletion`.
    enum class BrowserEnd { none, cancelled, failed };

    SignInBrowserSession(BrowserOpener open, Clock* clock, WebAuthCompletion completion,
                         ResumeWithURL resume);
    ~SignInBrowserSession() override;

    /// The factory the sign-in client takes: each session it makes becomes `current()`.
    static UserAgentFactory factory(BrowserOpener open, Clock* clock);
    /// The session being shown, from its creation until its finish.
    static std::shared_ptr<SignInBrowserSession> current();
    /// Ends the session being shown as cancelled by the person; false when none runs.
    static bool cancelCurrent();

    QUrl redirectURL() const override;
    void start(QUrl authorizeURL) override;
    void finish(std::optional<SignInError> failure) override;

    /// Ends the wait as the person cancelling it.
    void cancel();
    /// The browser part ended: with a callback address, or cancelled, or failed.
    void handleCompletion(std::optional<QUrl> callback, BrowserEnd end,
                          const QString& failure = {});

private:
    void acceptConnection();
    void readRequest(QTcpSocket* socket);
    void stopListening();

    BrowserOpener m_open;
    Clock* m_clock;
    std::shared_ptr<OnceCallback> m_callback;
    ResumeWithURL m_resume;
    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
    CancellationSource m_timeout;
};

} // namespace olvane
