// One compliance row of this computer, its category, status and the standards it belongs to;
// the browsers found here and the list operations on rows.
#include "app/monitoring/ComplianceCheck.h"

#include "base/text/Trim.h"

#include <array>
#include <cstddef>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Converts compliance rows to and from JSON and picks the browsers out of a list of rows. Enum
// values serve as indexes into the name arrays, so each array must keep its enum's order, and
// enumNamed turns a name back into a value by its position. toJson and complianceCheckFromJson
// mirror each other, and the list functions wrap them. Browser rows are recognised by their id
// prefix alone.
constexpr std::array<QStringView, 6> kStandardKeys = {
    u"cyber_essentials", u"cyber_essentials_plus", u"iso_27001", u"soc2", u"nist_csf", u"hipaa",
};

// Entry for entry parallel to kStandardKeys: index 2 is "iso_27001" there and "ISO 27001" here.
// These names, not the keys, are what toJson writes.
constexpr std::array<QStringView, 6> kStandardNames = {
    u"Cyber Essentials", u"Cyber Essentials Plus", u"ISO 27001", u"SOC 2", u"NIST CSF", u"HIPAA",
};

// These names are also the "category" values in the JSON, so rewording one makes rows encoded with
// the old name undecodable.
constexpr std::array<QStringView, 5> kCategoryNames = {
    u"Secure Configuration",
    u"User Access Control",
    u"Malware Protection",
    u"Security Update Management",
    u"Firewall",
};

constexpr std::array<QStringView, 4> kStatusNames = {u"pass", u"fail", u"warning", u"info"};

// Callers name the enum, while the array's size is deduced. The position found is cast to the
// enum, which holds only for values that count up from 0 without gaps: "soc2" is found at 3 and
// becomes the standard with value 3. Case must match.
template <typename Enum, std::size_t N>
std::optional<Enum> enumNamed(const std::array<QStringView, N>& names, const QString& text)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (text == names[i]) {
            return static_cast<Enum>(i);
        }
    }
    return std::nullopt;
}

std::optional<QString> stringMember(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

} // namespace

QList<ComplianceStandard> allComplianceStandards()
{
    QList<ComplianceStandard> all;
    // The count comes from the key array, so a new standard shows up here only once its key is
    // added.
    for (std::size_t i = 0; i < kStandardKeys.size(); ++i) {
        all.append(static_cast<ComplianceStandard>(i));
    }
    return all;
}

QString toString(ComplianceStandard standard)
{
    // The value indexes the array directly, so it must be one of the enumerators that have an
    // entry.
    return kStandardKeys[std::size_t(standard)].toString();
}

std::optional<ComplianceStandard> complianceStandardFromString(const QString& key)
{
    return enumNamed<ComplianceStandard>(kStandardKeys, key);
}

QString displayName(ComplianceStandard standard)
{
    return kStandardNames[std::size_t(standard)].toString();
}

std::optional<ComplianceStandard> complianceStandardFromDisplayName(const QString& name)
{
    return enumNamed<ComplianceStandard>(kStandardNames, name);
}

QString displayName(ComplianceCategory category)
{
    return kCategoryNames[std::size_t(category)].toString();
}

std::optional<ComplianceCategory> complianceCategoryFromDisplayName(const QString& name)
{
    return enumNamed<ComplianceCategory>(kCategoryNames, name);
}

QString toString(ComplianceStatus status)
{
    return kStatusNames[std::size_t(status)].toString();
}

std::optional<ComplianceStatus> complianceStatusFromString(const QString& raw)
{
    return enumNamed<ComplianceStatus>(kStatusNames, raw);
}

// The ordered type keeps the members in the order they are assigned here. Category and standards
// are written as display names but the status as its short name, and the reader expects the same
// mix.
nlohmann::ordered_json toJson(const ComplianceCheck& check)
{
    nlohmann::ordered_json json;
    json["id"] = check.id.toStdString();
    json["category"] = displayName(check.category).toStdString();
    json["title"] = check.title.toStdString();
    json["detail"] = check.detail.toStdString();
    json["status"] = toString(check.status).toStdString();
    // Set before the loop so that a row without standards still has an empty array, which
    // complianceCheckFromJson insists on.
    json["standards"] = nlohmann::ordered_json::array();
    for (const ComplianceStandard standard : check.standards) {
        json["standards"].push_back(displayName(standard).toStdString());
    }
    return json;
}

// Strict about what it needs: a missing member, a wrong type or an unknown name refuses the whole
// row. Additional members are ignored.
std::optional<ComplianceCheck> complianceCheckFromJson(const nlohmann::json& json)
{
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto id = stringMember(json, "id");
    const auto category = stringMember(json, "category");
    const auto title = stringMember(json, "title");
    const auto detail = stringMember(json, "detail");
    const auto status = stringMember(json, "status");
    const auto standards = json.find("standards");
    if (!id || !category || !title || !detail || !status || standards == json.end() ||
        !standards->is_array()) {
        return std::nullopt;
    }
    ComplianceCheck check;
    check.id = *id;
    check.title = *title;
    check.detail = *detail;
    const auto knownCategory = complianceCategoryFromDisplayName(*category);
    const auto knownStatus = complianceStatusFromString(*status);
    if (!knownCategory || !knownStatus) {
        return std::nullopt;
    }
    check.category = *knownCategory;
    check.status = *knownStatus;
    // One unknown standard refuses the row instead of being dropped, so a decoded row never lists
    // fewer standards than its JSON. Order and duplicates are kept.
    for (const nlohmann::json& name : *standards) {
        if (!name.is_string()) {
            return std::nullopt;
        }
        const auto standard =
            complianceStandardFromDisplayName(QString::fromStdString(name.get<std::string>()));
        if (!standard) {
            return std::nullopt;
        }
        check.standards.append(*standard);
    }
    return check;
}

QByteArray encodeComplianceChecks(const QList<ComplianceCheck>& checks)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const ComplianceCheck& check : checks) {
        array.push_back(toJson(check));
    }
    return QByteArray::fromStdString(array.dump());
}

// One bad row refuses the whole list. "[]" gives an empty list, which callers can tell from the
// nothing that malformed bytes give.
std::optional<QList<ComplianceCheck>> decodeComplianceChecks(const QByteArray& bytes)
{
    const nlohmann::json array = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!array.is_array()) {
        return std::nullopt;
    }
    QList<ComplianceCheck> checks;
    for (const nlohmann::json& row : array) {
        auto check = complianceCheckFromJson(row);
        if (!check) {
            return std::nullopt;
        }
        checks.append(std::move(*check));
    }
    return checks;
}

// The map iterates by key, so the order is chrome, chromium, edge, firefox, not the order written
// below.
const QMap<QString, QString>& InstalledBrowser::known()
{
    static const QMap<QString, QString> names = {
        {u"chrome"_s, u"Google Chrome"_s},
        {u"firefox"_s, u"Mozilla Firefox"_s},
        {u"edge"_s, u"Microsoft Edge"_s},
        {u"chromium"_s, u"Chromium"_s},
    };
    return names;
}

QList<ComplianceCheck> withoutBrowserRows(const QList<ComplianceCheck>& checks)
{
    QList<ComplianceCheck> rows;
    for (const ComplianceCheck& check : checks) {
        if (!check.id.startsWith(kBrowserRowPrefix)) {
            rows.append(check);
        }
    }
    return rows;
}

// Undoes browserRow's wording: the title "Chromium Version" with the detail "Installed version:
// 120.0 — current" gives the name "Chromium" and the version "120.0".
QList<InstalledBrowser> installedBrowsers(const QList<ComplianceCheck>& checks)
{
    static const QString versionPrefix = u"Installed version: "_s;
    QList<InstalledBrowser> browsers;
    for (const ComplianceCheck& check : checks) {
        // The id prefix alone isn't enough: a browser row whose detail is worded differently has
        // no version to read and is left out.
        if (!check.id.startsWith(kBrowserRowPrefix) || !check.detail.startsWith(versionPrefix)) {
            continue;
        }
        QString version = check.detail.mid(versionPrefix.size());
        // Cuts off a remark after the version. The separator is a long dash with a space on each
        // side, so a hyphen as in "1.2-3" stays.
        if (const qsizetype dash = version.indexOf(u" — "_s); dash >= 0) {
            version.truncate(dash);
        }
        version = trimmedSpacesAndTabs(version);
        if (version.isEmpty()) {
            continue;
        }
        QString name = check.title;
        // A title such as "Browser: Chromium" keeps what follows the first colon and space, hence
        // the 2. The suffix is looked for only in titles without that separator.
        if (const qsizetype colon = name.indexOf(u": "_s); colon >= 0) {
            name = name.mid(colon + 2);
        } else if (name.endsWith(u" Version"_s)) {
            // 8 is the length of " Version" with its leading space.
            name.chop(8);
        }
        browsers.append({name, version});
    }
    return browsers;
}

} // namespace olvane
