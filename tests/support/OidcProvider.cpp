// OidcProvider: the OpenID Connect provider a test starts on 127.0.0.1 (the issuer of
// tools/oidc), and a browser stand-in that signs in through its forms.
#include "tests/support/OidcProvider.h"

#include "tests/support/Fixtures.h"

#include <QMap>
#include <QUrlQuery>

#include <gtest/gtest.h>
#include <httplib.h>

using namespace Qt::StringLiterals;

namespace olvane::test {

namespace {

// Lets a test control an OpenID Connect provider over HTTP and sign in there as a browser would.
// OidcProvider's requests block the caller. BrowserDriver's opener records each address and leaves
// the sign-in to a thread, where follow() walks redirects and forms until it reaches the app's
// callback; what goes wrong is collected in problems(). A mutex guards the lists, but follow()
// reads act and refusalDescription without it, so set them before a page is opened and leave them
// alone until join() returns.
std::string text(const QString& value)
{
    return value.toStdString();
}

/// One host's cookies, as a browser would keep them.
class CookieJar
{
public:
    // Keeps only the part before the first semicolon: "sid=a=b; path=/" stores "a=b" under "sid".
    // Attributes such as path and expiry are ignored, and a later cookie of the same name replaces
    // the earlier one. The result must hold a response, so callers check that first.
    void take(const httplib::Result& result)
    {
        const auto [begin, end] = result->headers.equal_range("Set-Cookie");
        for (auto it = begin; it != end; ++it) {
            const std::string pair = it->second.substr(0, it->second.find(';'));
            const auto equals = pair.find('=');
            if (equals != std::string::npos) {
                m_cookies[pair.substr(0, equals)] = pair.substr(equals + 1);
            }
        }
    }
    httplib::Headers headers() const
    {
        std::string header;
        for (const auto& [name, value] : m_cookies) {
            header += (header.empty() ? "" : "; ") + name + "=" + value;
        }
        return header.empty() ? httplib::Headers{} : httplib::Headers{{"Cookie", header}};
    }

private:
    std::map<std::string, std::string> m_cookies;
};

std::string pathAndQuery(const QUrl& url)
{
    return url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded)
        .toStdString();
}

} // namespace

OidcProvider::OidcProvider()
{
    const Result<quint16> started =
        m_issuer.start(tools::OidcIssuer::Options{sourcePath(u"tools/oidc"_s), {}, {}, 0, {}});
    if (!started) {
        ADD_FAILURE() << started.error().message.toStdString();
    }
}

OidcProvider::~OidcProvider() = default;

QString OidcProvider::issuer() const
{
    return m_issuer.issuer();
}

void OidcProvider::control(const QString& path, const QString& answer, int delayMs)
{
    httplib::Client client("127.0.0.1", port());
    // Both values go into the query unescaped, so they must not contain characters such as "&" or
    // "#".
    const std::string query = "/test/control?path=" + text(path) + "&answer=" + text(answer) +
                              "&delay=" + std::to_string(delayMs);
    auto result = client.Get(query);
    EXPECT_TRUE(result && result->status == 204) << "control request failed";
}

nlohmann::json OidcProvider::stats()
{
    httplib::Client client("127.0.0.1", port());
    auto result = client.Get("/test/stats");
    if (!result || result->status != 200) {
        ADD_FAILURE() << "stats request failed";
        return {};
    }
    // With exceptions turned off, a malformed body gives a discarded JSON value instead of
    // throwing.
    return nlohmann::json::parse(result->body, nullptr, false);
}

void OidcProvider::revoke(const QString& token)
{
    httplib::Client client("127.0.0.1", port());
    httplib::Params form{{"client_id", "desktop"}, {"token", text(token)}};
    auto result = client.Post("/token/revocation", form);
    EXPECT_TRUE(result && result->status == 200) << "revocation failed";
}

QByteArray OidcProvider::jwks()
{
    httplib::Client client("127.0.0.1", port());
    auto result = client.Get("/jwks");
    // Unlike the other requests, a failure here is not recorded with GoogleTest; the caller sees
    // an empty array.
    return result && result->status == 200 ? QByteArray::fromStdString(result->body) : QByteArray();
}

BrowserDriver::BrowserDriver(QString account)
    : m_account(std::move(account))
{}

BrowserDriver::~BrowserDriver()
{
    // The threads use this object, and destroying a std::thread that is still joinable would end
    // the process.
    join();
}

std::function<bool(const QUrl&)> BrowserDriver::opener()
{
    // The returned function captures this, so the driver must outlive whoever holds it.
    return [this](const QUrl& url) {
        {
            std::lock_guard lock(m_mutex);
            // Recorded before opens is checked, so opened() also lists addresses whose opening is
            // reported as failed.
            m_opened.append(url);
            if (!opens) {
                return false;
            }
            // Only sign-in pages are followed; a logout page just opens.
            if (url.path() == u"/auth"_s && act != Act::abandon) {
                m_threads.emplace_back([this, url] { follow(url); });
            }
            // The app's one-time start address redirects to the sign-in page.
            if (url.path() == u"/start"_s && act != Act::abandon) {
                m_threads.emplace_back([this, url] {
                    httplib::Client app("127.0.0.1", url.port());
                    // The client does not follow redirects by default, which leaves the Location
                    // header here to be read.
                    auto start = app.Get(pathAndQuery(url));
                    const QUrl page(
                        start ? QString::fromStdString(start->get_header_value("Location"))
                              : QString());
                    {
                        std::lock_guard inner(m_mutex);
                        m_signInPages.append(page);
                    }
                    follow(page);
                });
            }
        }
        return true;
    };
}

QList<QUrl> BrowserDriver::signInPages() const
{
    std::lock_guard lock(m_mutex);
    return m_signInPages;
}

QList<QUrl> BrowserDriver::opened() const
{
    std::lock_guard lock(m_mutex);
    return m_opened;
}

QStringList BrowserDriver::problems() const
{
    std::lock_guard lock(m_mutex);
    return m_problems;
}

void BrowserDriver::join()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        // The threads are taken out under the lock but joined without it: follow() locks the same
        // mutex to report a problem, so joining while holding it could deadlock.
        threads.swap(m_threads);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void BrowserDriver::forget()
{
    // Joining first means no earlier thread can add a page or a problem after the lists are
    // cleared.
    join();
    std::lock_guard lock(m_mutex);
    m_opened.clear();
    m_signInPages.clear();
    m_problems.clear();
}

void BrowserDriver::follow(QUrl authorize)
{
    auto problem = [this](const QString& what) {
        std::lock_guard lock(m_mutex);
        m_problems.append(what);
    };
    QUrlQuery authorizeQuery(authorize);
    const QUrl redirect(authorizeQuery.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded));
    const QString state = authorizeQuery.queryItemValue(u"state"_s, QUrl::FullyDecoded);
    // A refusal never contacts the provider: the callback is called directly with access_denied
    // and the app's own state.
    if (act == Act::refuse) {
        QUrl callback = redirect;
        QUrlQuery query;
        query.addQueryItem(u"error"_s, u"access_denied"_s);
        // A null description leaves the parameter out, while an empty one is sent as an empty
        // value.
        if (!refusalDescription.isNull()) {
            // QUrlQuery expects encoded values, so "a & b" is passed as "a%20%26%20b"; a bare "&"
            // would start another parameter.
            query.addQueryItem(u"error_description"_s,
                               QString::fromLatin1(QUrl::toPercentEncoding(refusalDescription)));
        }
        query.addQueryItem(u"state"_s, state);
        callback.setQuery(query);
        httplib::Client app("127.0.0.1", redirect.port());
        app.Get(pathAndQuery(callback));
        return;
    }
    // The nonce is swapped before the provider sees the request, while the state stays the app's
    // own, so only the nonce differs.
    if (act == Act::otherNonce) {
        authorizeQuery.removeQueryItem(u"nonce"_s);
        authorizeQuery.addQueryItem(u"nonce"_s, u"another-nonce"_s);
        authorize.setQuery(authorizeQuery);
    }
    httplib::Client provider("127.0.0.1", authorize.port());
    CookieJar cookies;
    std::string next = pathAndQuery(authorize);
    // Each step is one GET, plus the form's POST where there is one. The limit ends a redirect
    // loop with a problem instead of hanging join().
    for (int step = 0; step < 12; ++step) {
        auto answer = provider.Get(next, cookies.headers());
        if (!answer) {
            problem(u"no answer from the provider"_s);
            return;
        }
        cookies.take(answer);
        // rfind with position 0 tests for a prefix. A 200 from another path is no form, so it
        // falls through to the check below and is reported.
        if (answer->status == 200 && next.rfind("/interaction/", 0) == 0) {
            // The login field tells the two forms apart; without it the page is taken for the
            // consent form.
            const bool login = answer->body.find("name=\"login\"") != std::string::npos;
            httplib::Params form = login ? httplib::Params{{"prompt", "login"},
                                                           {"login", text(m_account)},
                                                           {"password", "x"}}
                                         : httplib::Params{{"prompt", "consent"}};
            auto posted = provider.Post(next, cookies.headers(), form);
            if (!posted || posted->status / 100 != 3) {
                problem(u"the provider's form was refused"_s);
                return;
            }
            cookies.take(posted);
            next = posted->get_header_value("Location");
            continue;
        }
        if (answer->status / 100 != 3) {
            problem(u"the provider answered "_s + QString::number(answer->status) + u": "_s +
                    QString::fromStdString(answer->body.substr(0, 300)));
            return;
        }
        // Location may be relative: "/interaction/x" gets the scheme, host and port of the sign-in
        // address, and an absolute address stays as it is.
        const QUrl location =
            authorize.resolved(QUrl(QString::fromStdString(answer->get_header_value("Location"))));
        // The callback is recognised before it is requested, which leaves room to change its state
        // first. The other parameters are passed on as the provider sent them.
        if (location.port() == redirect.port() && location.path() == u"/callback"_s) {
            QUrl callback = location;
            QUrlQuery query(callback);
            if (act == Act::wrongState || act == Act::noState) {
                query.removeQueryItem(u"state"_s);
                if (act == Act::wrongState) {
                    query.addQueryItem(u"state"_s, u"not-the-state"_s);
                }
                callback.setQuery(query);
            }
            httplib::Client app("127.0.0.1", redirect.port());
            auto done = app.Get(pathAndQuery(callback));
            // A 200 is expected for a changed or missing state too, so an app that answers those
            // with an error status adds a problem.
            if (!done || done->status != 200) {
                problem(u"the app's callback did not answer 200"_s);
            }
            return;
        }
        next = pathAndQuery(location);
    }
    problem(u"too many redirects"_s);
}

} // namespace olvane::test
