// FakePlatform: a scripted platform API on 127.0.0.1 in the test process, recording every request.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace olvane::test {

/// One request as the fake platform received it.
struct RecordedRequest
{
    QString method;
    /// The request target exactly as sent: percent-encoded path, then "?" and the query.
    QString target;
    /// The path as sent, still percent-encoded, without the query.
    QString path;
    /// The query as sent, without "?"; empty when there was none.
    QString rawQuery;
    bool hasQuery = false;
    /// Decoded query items, in order.
    QList<std::pair<QString, QString>> query;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    /// The first header of that name, compared without regard to case.
    std::optional<QByteArray> header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const { return header(name).has_value(); }
    /// The first query item of that name.
    std::optional<QString> queryValue(const QString& name) const;
    /// The body parsed as JSON; a discarded value when it is not JSON.
    nlohmann::json json() const;
};

/// How the fake platform answers one request.
struct FakeReply
{
    enum class Mode {
        answer,           ///< status, headers and body (or a generated body of `hugeBytes`)
        hang,             ///< no answer until the test releases held replies or the server stops
        drop,             ///< the connection is closed without any answer
        dropAfterHeaders, ///< headers promise a body, then the connection is closed
        junk,             ///< bytes that are not HTTP, then the connection is closed
    };

    Mode mode = Mode::answer;
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray contentType = "application/json";
    /// When not negative, a body of this many bytes is generated while sending.
    qint64 hugeBytes = -1;
    /// A generated body is sent chunked, without Content-Length.
    bool chunked = false;
    /// Waits this long before answering (and before dropping or sending junk).
    std::chrono::milliseconds delay{0};

    static FakeReply json(int status, const nlohmann::json& body);
    static FakeReply text(int status, QByteArray body, QByteArray contentType = "text/plain");
    static FakeReply empty(int status);
    static FakeReply huge(qint64 bytes, bool chunked = false);
    static FakeReply redirect(int status, const QString& location);
    static FakeReply hang();
    static FakeReply dropped();
    static FakeReply droppedAfterHeaders(int status = 200);
    static FakeReply junk(QByteArray bytes = "SSH-2.0-OpenSSH_9.2\r\n\x01\x02garbage");

    FakeReply withHeader(QByteArray name, QByteArray value) &&;
    FakeReply after(std::chrono::milliseconds wait) &&;
};

/// A cpp-httplib server on 127.0.0.1 (port chosen by the system) running on its own threads.
/// Routes are matched on method and the path as sent (percent-encoding kept); a route answers
/// every matching request, a sequence answers in turn and repeats its last reply. Unmatched
/// requests get the fallback, 404 {"detail":"Not Found"} unless set. Safe to use from the test
/// thread while the client runs on the event loop.
class FakePlatform
{
public:
    FakePlatform();
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    int port() const;
    /// "http://127.0.0.1:<port>", the value to use as the client's base address.
    QString baseURL() const;
    QString url(const QString& path) const { return baseURL() + path; }

    void on(const QString& method, const QString& path, FakeReply reply);
    void onSequence(const QString& method, const QString& path, QList<FakeReply> replies);
    /// The handler runs on a server thread for each matching request.
    void onRequest(const QString& method, const QString& path,
                   std::function<FakeReply(const RecordedRequest&)> handler);
    void setFallback(FakeReply reply);
    void clearRoutes();

    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requests(const QString& method, const QString& path) const;
    qsizetype requestCount() const;
    /// The last request; fails the test when there is none.
    RecordedRequest lastRequest() const;
    void clearRequests();

    /// Runs the calling thread's event loop until `count` requests in all have arrived or `limit`
    /// has passed; true when they arrived.
    bool waitForRequests(qsizetype count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    /// Ends every hanging or delayed reply now: hanging ones close their connection.
    void releaseHeldReplies();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace olvane::test
