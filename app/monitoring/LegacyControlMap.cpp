// The compliance catalogue's legacy control map.
#include "app/monitoring/LegacyControlMap.h"

#include "app/monitoring/CatalogueFile.h"
#include "app/monitoring/CatalogueRowCheck.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Builds the map from compliance row ids to platform rules out of the catalogue's bytes, adding
// each rule's title and advisory flag. Parsing first takes the "checks" elements, then adds the
// catalogue-backed rows, and looks up both kinds in the same "rules" object. The accessors keep
// one parsed map for the life of the process, and the plain id-to-rule table is derived from it.
struct RuleFacts
{
    std::optional<QString> title;
    bool advisory = false;
};

RuleFacts ruleFacts(const nlohmann::ordered_json& rules, const QString& rule)
{
    RuleFacts facts;
    const auto found = rules.find(rule.toStdString());
    if (found == rules.end() || !found->is_object()) {
        return facts;
    }
    // An empty title is treated like a missing one, so `retitledRows` leaves the row's own title
    // in place instead of blanking it.
    if (auto title = catalogueString(*found, "title"); title && !title->isEmpty()) {
        facts.title = std::move(title);
    }
    const auto advisory = found->find("advisory");
    if (advisory != found->end() && advisory->is_boolean()) {
        facts.advisory = advisory->get<bool>();
    }
    return facts;
}

} // namespace

LegacyControlEntries LegacyControlMap::parse(const QByteArray& bytes, const QString& pinnedSHA256)
{
    const std::optional<nlohmann::ordered_json> catalogue = verifiedCatalogue(bytes, pinnedSHA256);
    if (!catalogue) {
        return {};
    }
    const auto section = catalogue->find("legacy_map");
    if (section == catalogue->end() || !section->is_object()) {
        return {};
    }
    const auto checks = section->find("checks");
    if (checks == section->end() || !checks->is_array()) {
        return {};
    }
    // All elements are checked before an entry is built: one that is not an object empties the
    // whole result, so a half-read map is not returned.
    for (const nlohmann::ordered_json& element : *checks) {
        if (!element.is_object()) {
            return {};
        }
    }
    // Without a "rules" object the entries are still made, just with no title and not advisory.
    nlohmann::ordered_json rules = nlohmann::ordered_json::object();
    if (const auto found = catalogue->find("rules");
        found != catalogue->end() && found->is_object()) {
        rules = *found;
    }

    LegacyControlEntries entries;
    for (const nlohmann::ordered_json& element : *checks) {
        const auto app = catalogueString(element, "app");
        const auto checkID = catalogueString(element, "check_id");
        const auto rule = catalogueString(element, "rule");
        if (app != u"mca"_s || !checkID || !rule) {
            continue;
        }
        const RuleFacts facts = ruleFacts(rules, *rule);
        entries.insert(*checkID, Entry{*rule, catalogueString(element, "qualifier"), facts.title,
                                       true, facts.advisory});
    }
    // This runs after the loop above, so a catalogue-backed id that also appears in "checks" ends
    // up with the entry made here, whose false flag makes `retitledRows` skip it.
    for (const QString& id : CatalogueRowCheck::ruleIDs()) {
        const RuleFacts facts = ruleFacts(rules, id);
        entries.insert(id, Entry{id, std::nullopt, facts.title, false, facts.advisory});
    }
    return entries;
}

const LegacyControlEntries& LegacyControlMap::entries()
{
    // The static is filled on the first call and handed out by reference afterwards, so a
    // catalogue changed later has no effect until the process restarts.
    static const LegacyControlEntries map =
        loadCatalogueSection<LegacyControlEntries>(&LegacyControlMap::parse);
    return map;
}

const QHash<QString, QString>& LegacyControlMap::ruleByCheckID()
{
    static const QHash<QString, QString> map = [] {
        QHash<QString, QString> rules;
        const LegacyControlEntries& all = entries();
        for (auto entry = all.cbegin(); entry != all.cend(); ++entry) {
            rules.insert(entry.key(), entry->rule);
        }
        return rules;
    }();
    return map;
}

} // namespace olvane
