// SignInBrowserSession: the browser sign-in in the system browser, with the callback received
// on a loopback address.
#pragma once

#include "app/signin/OidcClient.h"
#include "base/async/Clock.h"

#include <QObject>

#include <functional>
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

/// Opens the sign-in page in the system browser through a one-time address on the listener
/// (http://127.0.0.1:<port>/start, which redirects to it), so that the request's state and
/// challenge never appear on the browser's command line, where any local program can read them;
/// a request for that address from another browser (one without the mark the first answer set
/// as a cookie) means another program took it, and ends the sign-in; the first browser may load
/// it again (a reload). When no browser has asked for it within `kBrowserArrivalWait`, the
/// browser did not come up although it was started: `browserAbsent` is told the address, for the
/// person to open by hand. Then waits for a request to
/// http://127.0.0.1:<port>/callback that the sign-in client accepts (one carrying its state);
/// other programs on this computer can reach the port too, so refused callbacks are answered and
/// the wait goes on, up to `kMaxRefusedCallbacks`. A system browser cannot say that the person
/// closed it, so the wait ends by `cancel()`, by the caller's token or after `kTimeout`, each as
/// the user-cancelled failure. Every end stops the listener and clears `current()`; a browser
/// that comes back later is told that the sign-in ended. Main thread only, but `finish` and the
/// completion may come from anywhere.
class SignInBrowserSession final : public QObject,
                                   public SignInUserAgent,
                                   public std::enable_shared_from_this<SignInBrowserSession>
{
    Q_OBJECT

public:
    static constexpr Duration kTimeout = std::chrono::minutes(10);
    /// Requests longer than this are not a browser's callback.
    static constexpr qint64 kMaxRequestBytes = 16 * 1024;
    /// Callbacks without this sign-in's state before the sign-in ends as refused.
    static constexpr int kMaxRefusedCallbacks = 3;
    /// A connection that has not sent a whole request by then is closed.
    static constexpr Duration kIdleConnectionTimeout = std::chrono::seconds(10);
    /// A browser that was started has asked for the start address by then.
    static constexpr Duration kBrowserArrivalWait = std::chrono::seconds(5);

    /// Told the start address when no browser asked for it in time.
    using BrowserAbsent = std::function<void(const QUrl& startURL)>;

    /// What ended the browser part, as the session reports it to `handleCompletion`.
    enum class BrowserEnd { none, cancelled, failed };

    SignInBrowserSession(BrowserOpener open, Clock* clock, WebAuthCompletion completion,
                         ResumeWithURL resume, BrowserAbsent browserAbsent = {});
    ~SignInBrowserSession() override;

    /// The factory the sign-in client takes: each session it makes becomes `current()`.
    static UserAgentFactory factory(BrowserOpener open, Clock* clock,
                                    BrowserAbsent browserAbsent = {});
    /// The session being shown, from its creation until its finish.
    static std::shared_ptr<SignInBrowserSession> current();
    /// Ends the session being shown as cancelled by the person; false when none runs.
    static bool cancelCurrent();

    QUrl redirectURL() const override;
    /// The one-time address the browser is opened on.
    QUrl startURL() const;
    void start(QUrl authorizeURL) override;
    void finish(std::optional<SignInError> failure) override;

    /// Ends the wait as the person cancelling it.
    void cancel();
    /// The browser part ended: with a callback address, or cancelled, or failed.
    void handleCompletion(std::optional<QUrl> callback, BrowserEnd end,
                          const QString& failure = {});

    /// Whether the listener still waits for the browser.
    bool isListening() const;
    /// Tells `browserAbsent` when no browser has asked for the start address yet.
    void checkBrowserArrived();

private:
    /// The one way every end goes: stops listening, delivers once, releases `current()`.
    void end(std::optional<SignInError> failure);
    void acceptConnection();
    /// Answers one whole request; false when the request is not whole yet.
    static bool readRequest(std::weak_ptr<SignInBrowserSession> session, QTcpSocket* socket);
    /// The answer to a request for `target` (path and query) while the session listens.
    QByteArray answerCallback(const QByteArray& target, const QByteArray& request);
    /// The start address's answer: the redirect to the sign-in page, marking the browser.
    QByteArray startRedirect() const;
    /// Whether `request` carries the mark set on the browser that took the start address.
    bool fromMarkedBrowser(const QByteArray& request) const;
    /// Hands a callback address to the client; counts and logs a refused one.
    bool offerCallback(const QUrl& callback);
    void stopListening();

    BrowserOpener m_open;
    Clock* m_clock;
    std::shared_ptr<OnceCallback> m_callback;
    ResumeWithURL m_resume;
    QTcpServer* m_server = nullptr;
    quint16 m_port = 0;
    int m_refusedCallbacks = 0;
    QUrl m_authorizeURL;
    bool m_startServed = false;
    /// The cookie set on the first browser, unknown to other programs on this computer.
    QByteArray m_browserMarkName;
    QByteArray m_browserMark;
    BrowserAbsent m_browserAbsent;
    CancellationSource m_timeout;
};

} // namespace olvane
