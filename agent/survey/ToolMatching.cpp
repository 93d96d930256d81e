// ToolMatching: signature matching, the server-file readers and the host rule.
#include "agent/survey/ToolMatching.h"

#include "base/text/Regex.h"
#include "base/text/Trim.h"
#include "os/PropertyList.h"

#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace olvane::agent {

namespace {

using namespace Qt::StringLiterals;

// Decides which management tools a computer's evidence points to and which server each one talks
// to. matchTools runs every signature through matchSignature, which gathers packages, units and
// paths and gives up before any server file is read when nothing is found. For a match, serverHost
// picks a reader by the file's format, and the raw text it returns passes through normalisedHost,
// so a value that is not a plain host name becomes no host. A failure at any of these stages is an
// empty optional rather than an error, and no results are kept between calls.
constexpr qsizetype kLongestHost = 253;

const Regex& hostPattern()
{
    // Static, so the pattern is built on the first call and shared by later ones. Each label
    // starts and ends with a letter or digit and each further label brings its own dot: "a-b.c"
    // fits, "-a.b" and "a..b" do not.
    static const Regex pattern(
        u"[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*"_s);
    return pattern;
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 ||
           u == 0x2029;
}

QStringList linesOf(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    // The index runs one past the last character so that a final line without a break is still
    // added. Empty stretches between breaks are dropped: "a", CR LF, CR LF, "b" gives two lines,
    // and CR LF needs no case of its own.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isLineBreak(text.at(i))) {
            if (i > start) {
                lines.append(text.mid(start, i - start));
            }
            start = i + 1;
        }
    }
    return lines;
}

QStringList keyPieces(const QString& key)
{
    // "/a//b/" gives "a" and "b". An empty key gives no pieces, so the property list and JSON
    // readers then look at the root itself.
    return key.split(u'/', Qt::SkipEmptyParts);
}

std::optional<QString> plistValue(const QByteArray& bytes, const QString& key)
{
    const PropertyList::Document root = PropertyList::parse(bytes);
    if (!root) {
        return std::nullopt;
    }
    // The nodes reached from here still belong to the document, so root has to stay alive until
    // the text has been taken from the last one.
    plist_t node = root.get();
    for (const QString& piece : keyPieces(key)) {
        if (plist_get_node_type(node) != PLIST_DICT) {
            return std::nullopt;
        }
        node = plist_dict_get_item(node, piece.toUtf8().constData());
        if (!node) {
            return std::nullopt;
        }
    }
    return PropertyList::text(node).toOptional();
}

std::optional<QString> jsonValue(const QByteArray& bytes, const QString& key)
{
    // The final argument turns parse exceptions off: malformed bytes give a discarded value, which
    // the next check turns into none.
    const nlohmann::json document =
        nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (document.is_discarded() || !(document.is_object() || document.is_array())) {
        return std::nullopt;
    }
    const nlohmann::json* node = &document;
    for (const QString& piece : keyPieces(key)) {
        if (!node->is_object()) {
            return std::nullopt;
        }
        const auto found = node->find(piece.toStdString());
        if (found == node->end()) {
            return std::nullopt;
        }
        node = &*found;
    }
    if (!node->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(node->get<std::string>());
}

std::optional<QString> keyValueValue(const QByteArray& bytes, const QString& key)
{
    for (const QString& line : linesOf(QString::fromUtf8(bytes))) {
        const qsizetype equals = line.indexOf(u'=');
        const qsizetype colon = line.indexOf(u':');
        qsizetype separator = equals;
        if (separator < 0 || (colon >= 0 && colon < separator)) {
            separator = colon;
        }
        if (separator < 0 || trimmedSpacesAndTabs(line.left(separator)) != key) {
            continue;
        }
        // An empty value still ends the search here, and normalisedHost then turns it into none.
        return trimmedCharacters(line.mid(separator + 1), u" \t\"'");
    }
    return std::nullopt;
}

bool unitCovered(const QString& pattern, const QSet<QString>& units)
{
    if (pattern.endsWith(u'*')) {
        // The view points into the pattern, which outlives the search. A bare "*" leaves an empty
        // prefix and so covers any unit, but still needs at least one to exist.
        const QStringView prefix = QStringView(pattern).chopped(1);
        return std::any_of(units.begin(), units.end(),
                           [prefix](const QString& unit) { return unit.startsWith(prefix); });
    }
    return units.contains(pattern);
}

} // namespace

std::optional<QString> normalisedHost(const QString& text)
{
    const QString trimmed = trimmedWhitespaceAndNewlines(text);
    QString host;
    if (trimmed.contains(u"://"_s)) {
        const QUrl url(trimmed, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty()) {
            return std::nullopt;
        }
        // The encoded form gives an international name in its ASCII spelling. The host pattern
        // knows no other letters and would refuse the decoded one.
        host = url.host(QUrl::FullyEncoded);
    } else {
        // "Mdm.Example.com:8443/enrol" is cut at "/", then at ":", and lower-cased below to
        // "mdm.example.com". Text such as "/" or ":" leaves no pieces and gives none.
        const QStringList pieces = trimmed.split(u'/', Qt::SkipEmptyParts);
        if (pieces.isEmpty()) {
            return std::nullopt;
        }
        const QStringList parts = pieces.first().split(u':', Qt::SkipEmptyParts);
        if (parts.isEmpty()) {
            return std::nullopt;
        }
        host = parts.first();
    }
    // This has to come before the check, because the pattern accepts lower-case letters only.
    host = host.toLower();
    if (host.size() > kLongestHost || !hostPattern().matches(host).valueOr(false)) {
        return std::nullopt;
    }
    return host;
}

std::optional<QString> serverHost(const ManagementSignature::ServerSource& source,
                                  const ManagementEvidence& evidence)
{
    const std::optional<QByteArray> bytes = evidence.contents(source.file, kMaxServerFileBytes);
    if (!bytes) {
        return std::nullopt;
    }
    std::optional<QString> value;
    switch (source.format) {
    case ManagementSignature::ServerSource::Format::plist:
        value = plistValue(*bytes, source.key);
        break;
    case ManagementSignature::ServerSource::Format::json:
        value = jsonValue(*bytes, source.key);
        break;
    case ManagementSignature::ServerSource::Format::keyValue:
        value = keyValueValue(*bytes, source.key);
        break;
    }
    return value ? normalisedHost(*value) : std::nullopt;
}

std::optional<ManagementToolMatch> matchSignature(const ManagementSignature& signature,
                                                  const ManagementEvidence& evidence)
{
    if (!signature.linux) {
        return std::nullopt;
    }
    const ManagementSignature::Linux& part = *signature.linux;
    QList<ManagementToolMatch::Evidence> found;
    std::optional<QString> version;
    for (const QString& package : part.packages) {
        const auto installed = evidence.packages().constFind(package);
        if (installed == evidence.packages().constEnd()) {
            continue;
        }
        // Several installed packages are still one kind of evidence. The loop goes on after the
        // first because a later package may supply a version the first one lacked.
        if (!found.contains(ManagementToolMatch::Evidence::app)) {
            found.append(ManagementToolMatch::Evidence::app);
        }
        if (!version) {
            version = *installed;
        }
    }
    if (std::any_of(part.units.begin(), part.units.end(), [&evidence](const QString& pattern) {
            return unitCovered(pattern, evidence.units());
        })) {
        found.append(ManagementToolMatch::Evidence::launchd);
    }
    if (std::any_of(part.paths.begin(), part.paths.end(),
                    [&evidence](const QString& path) { return evidence.fileExists(path); })) {
        found.append(ManagementToolMatch::Evidence::path);
    }
    if (found.isEmpty()) {
        return std::nullopt;
    }
    // Puts the kinds in the order of their enumerators, so the result does not depend on the order
    // of the checks above.
    std::sort(found.begin(), found.end());
    ManagementToolMatch match;
    match.id = signature.id;
    match.name = signature.name;
    match.category = signature.category;
    match.confidence = signature.confidence;
    match.version = version;
    match.serverHost = part.server ? serverHost(*part.server, evidence) : std::nullopt;
    match.evidence = found;
    return match;
}

QList<ManagementToolMatch> matchTools(const QList<ManagementSignature>& signatures,
                                      const ManagementEvidence& evidence)
{
    QList<ManagementToolMatch> matches;
    for (const ManagementSignature& signature : signatures) {
        if (auto match = matchSignature(signature, evidence)) {
            matches.append(std::move(*match));
        }
    }
    return matches;
}

} // namespace olvane::agent
