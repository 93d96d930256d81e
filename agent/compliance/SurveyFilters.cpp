// The survey upload filters.
#include "agent/compliance/SurveyFilters.h"

#include "base/json/JsonWriter.h"
#include "base/text/TextUnits.h"
#include "base/text/WholePattern.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace olvane::agent {

namespace {

using namespace Qt::StringLiterals;

// Cuts a survey down to what may be uploaded by parsing it, editing the tree in place and writing
// it out again. filteredSurveyPayload drives the work section by section. passes is the shared
// test for a text member; keepIfPasses uses it to take out a single member, while the tool and
// administrator loops use it to drop a whole entry. Each section is edited only after its JSON
// type has been checked.
const WholePattern surveyIdPattern(u"[a-z0-9][a-z0-9._\\-]*");
// The star lets an empty text pass; the other patterns here need at least one character.
const WholePattern noControlsPattern(u"[^\\x00-\\x1f\\x7f]*");
// Colons and brackets are allowed so that a port or a bracketed IPv6 host fits.
const WholePattern surveyHostPattern(u"[A-Za-z0-9.\\-:\\[\\]]+");
const WholePattern buildPattern(u"[A-Za-z0-9]+");
const WholePattern shortNamePattern(u"[A-Za-z0-9_][A-Za-z0-9_.\\-]*");

/// The member as text when it is text of at most `longest` characters matching `pattern`.
bool passes(const nlohmann::json& object, const char* key, qsizetype longest,
            const WholePattern& pattern)
{
    const auto member = object.find(key);
    // A missing member and one of another type fail alike, so a required id given as a number
    // drops its tool.
    if (member == object.end() || !member->is_string()) {
        return false;
    }
    const QString text = QString::fromStdString(member->get<std::string>());
    return graphemeCount(text) <= longest && pattern.matches(text);
}

void keepIfPasses(nlohmann::json& object, const char* key, qsizetype longest,
                  const WholePattern& pattern)
{
    // An absent member is fine and stays absent; one that is present but not text is erased.
    if (object.contains(key) && !passes(object, key, longest, pattern)) {
        object.erase(key);
    }
}

bool isListOfObjects(const nlohmann::json& value)
{
    // An empty list passes, since all_of is true when there is nothing to test. The check matters
    // because erasing by key throws on a value that isn't an object.
    return value.is_array() && std::all_of(value.begin(), value.end(),
                                           [](const auto& item) { return item.is_object(); });
}

nlohmann::json filteredTools(const nlohmann::json& tools)
{
    auto kept = nlohmann::json::array();
    // The loop variable is a copy, so it can be edited and moved into the result while the input
    // list stays as it was.
    for (nlohmann::json tool : tools) {
        const auto category = tool.find("category");
        if (category == tool.end() || !category->is_string() ||
            !surveyCategories().contains(QString::fromStdString(category->get<std::string>())) ||
            !passes(tool, "id", 80, surveyIdPattern)) {
            continue;
        }
        if (const auto name = tool.find("name"); name != tool.end() && name->is_string()) {
            // A name is repaired, not rejected. Control characters go before the cut, so 130
            // characters with 10 controls among them keep all 120 others.
            const QString cleaned = prefixGraphemes(
                removingControlCharacters(QString::fromStdString(name->get<std::string>())), 120);
            *name = cleaned.toStdString();
        } else {
            tool.erase("name");
        }
        keepIfPasses(tool, "version", 60, noControlsPattern);
        keepIfPasses(tool, "server_host", 200, surveyHostPattern);
        kept.push_back(std::move(tool));
        // The cap counts kept tools, not those read: 150 tools of which 60 are dropped give 90,
        // and the loop never stops early.
        if (kept.size() == kMaxSurveyTools) {
            break;
        }
    }
    return kept;
}

} // namespace

Result<QByteArray> filteredSurveyPayload(const QByteArray& surveyJson)
{
    // The final false turns exceptions off, so bad JSON comes back as a discarded value that the
    // next test catches.
    nlohmann::json payload = nlohmann::json::parse(
        surveyJson.constData(), surveyJson.constData() + surveyJson.size(), nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) {
        return Error{u"survey.invalidValue"_s, u"the survey is not a JSON object"_s};
    }
    payload.erase("profiles");
    if (const auto tools = payload.find("tools");
        tools != payload.end() && isListOfObjects(*tools)) {
        *tools = filteredTools(*tools);
    }
    if (const auto enrolment = payload.find("enrolment");
        enrolment != payload.end() && enrolment->is_object()) {
        keepIfPasses(*enrolment, "server_host", 200, surveyHostPattern);
        keepIfPasses(*enrolment, "organisation", 200, noControlsPattern);
        keepIfPasses(*enrolment, "tool_id", 80, surveyIdPattern);
    }
    if (const auto macos = payload.find("macos"); macos != payload.end() && macos->is_object()) {
        keepIfPasses(*macos, "build", 40, buildPattern);
    }
    if (const auto admins = payload.find("local_admins");
        admins != payload.end() && isListOfObjects(*admins)) {
        auto kept = nlohmann::json::array();
        for (const nlohmann::json& admin : *admins) {
            // Here a failing name costs the whole entry, and the cap again counts only the entries
            // kept.
            if (passes(admin, "short_name", 64, shortNamePattern)) {
                kept.push_back(admin);
                if (kept.size() == kMaxSurveyAdmins) {
                    break;
                }
            }
        }
        *admins = std::move(kept);
    }
    JsonWriteOptions options;
    // Sorted keys keep the output independent of the order in which members arrived.
    options.sortKeys = true;
    options.escapeSlashes = false;
    return JsonWriter(options).write(payload);
}

const QSet<QString>& surveyCategories()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QSet<QString> categories{
        QStringLiteral("mdm"), QStringLiteral("rmm"), QStringLiteral("security"),
        QStringLiteral("remote_access"), QStringLiteral("backup")};
    return categories;
}

QString removingControlCharacters(const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    // Every unit below U+0020 and U+007F is a whole scalar; surrogates are never dropped.
    for (const QChar c : text) {
        // C1 controls, U+0080 to U+009F, are not dropped.
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F) {
            kept.append(c);
        }
    }
    return kept;
}

} // namespace olvane::agent
