// InstallLink: the join link a company's administrator hands out, and its install token.
#include "app/signin/InstallLink.h"

#include "base/text/Regex.h"
#include "os/MainBundle.h"

#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Turns a URL into an install token or nothing. The parse that takes only a URL fetches the prefix
// from the bundle's settings and passes it on; the other tests scheme, host and query, takes the
// token from the query and matches it against a pattern joined from a prefix part and the
// fixed-length body.
constexpr QStringView kPrefixShape = u"[a-z]{1,15}_";
constexpr QStringView kTokenBody = u"[A-Za-z0-9_-]{43}";

// An error from the regex counts as no match, so callers only ever see yes or no.
bool wholeMatch(const QString& pattern, const QString& text)
{
    const Regex regex(pattern);
    const Result<bool> matched = regex.matches(text);
    return matched && *matched;
}

} // namespace

bool InstallLink::isValidPrefix(const QString& prefix)
{
    return wholeMatch(kPrefixShape.toString(), prefix);
}

std::optional<QString> InstallLink::configuredPrefix()
{
    // The lambda runs on the first call only. A missing file or key is remembered too, so a later
    // change to the settings takes a restart to show.
    static const std::optional<QString> prefix = []() -> std::optional<QString> {
        const auto path = MainBundle::resourcePath(u"config.plist"_s);
        if (!path) {
            return std::nullopt;
        }
        const auto settings = MainBundle::readStringDictionary(*path);
        if (!settings) {
            return std::nullopt;
        }
        const auto it = settings->find(QString::fromLatin1(kPrefixSetting));
        if (it == settings->end()) {
            return std::nullopt;
        }
        return *it;
    }();
    return prefix;
}

std::optional<QString> InstallLink::parse(const QUrl& url)
{
    return parse(url, configuredPrefix());
}

std::optional<QString> InstallLink::parse(const QUrl& url, const std::optional<QString>& prefix)
{
    if (!url.isValid() || url.scheme().compare(u"olvane"_s, Qt::CaseInsensitive) != 0 ||
        url.host().compare(u"join"_s, Qt::CaseInsensitive) != 0 || !url.hasQuery()) {
        return std::nullopt;
    }
    std::optional<QString> token;
    for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (name == u"t"_s) {
            token = value;
            // A later "t" is not tried, even when the first one turns out malformed.
            break;
        }
    }
    if (!token) {
        return std::nullopt;
    }
    // A prefix that is itself a word is taken literally; no character of it is special.
    const QString head = prefix && isValidPrefix(*prefix) ? *prefix : kPrefixShape.toString();
    // With the prefix "acme_" the token must have 5 + 43 = 48 characters; with the general shape
    // it may have 45 to 59.
    if (!wholeMatch(head + kTokenBody.toString(), *token)) {
        return std::nullopt;
    }
    return token;
}

} // namespace olvane
