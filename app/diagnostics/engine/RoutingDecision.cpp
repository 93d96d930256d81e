// Routing decisions and their JSON form.
#include "app/diagnostics/engine/RoutingDecision.h"

#include "base/core/EnumNames.h"
#include "base/json/JsonReader.h"

#include <array>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Builds, narrows, joins and decodes the choice of modules. make(), restricted() and the joining
// path of united() end in sortedSet(), so their lists hold no duplicates and stay in order, while
// decoding builds the value directly from what moduleIDsFromJson() gives. The names below serve
// both writing and reading and are matched by position, so they must follow the order of the
// Source enumerators.
constexpr std::array kSourceNames = {u"keywords", u"model", u"kestrelSuggestion", u"user"};

// The round trip through the ordered set both drops duplicates and sorts: {b, a, b} becomes {a,
// b}. Equality compares the lists element by element, so without a fixed order two equal choices
// could differ.
QList<ModuleID> sortedSet(const QList<ModuleID>& modules)
{
    const ModuleIDSet set(modules.cbegin(), modules.cend());
    return QList<ModuleID>(set.cbegin(), set.cend());
}

} // namespace

QString toString(RoutingDecision::Source source)
{
    return enumName(kSourceNames, source);
}

std::optional<RoutingDecision::Source> routingSourceFromString(const QString& raw)
{
    return enumFromName<RoutingDecision::Source>(kSourceNames, raw);
}

RoutingDecision RoutingDecision::make(const QList<ModuleID>& modules, QString reason, Source source)
{
    return RoutingDecision{sortedSet(modules), std::move(reason), source};
}

RoutingDecision RoutingDecision::none(Source source)
{
    return RoutingDecision{{}, u"not a device problem"_s, source};
}

RoutingDecision RoutingDecision::restricted(const ModuleIDSet& allowed) const
{
    QList<ModuleID> kept;
    for (auto id : modules) {
        if (allowed.contains(id)) {
            kept.append(id);
        }
    }
    return RoutingDecision{sortedSet(kept), reason, source};
}

RoutingDecision RoutingDecision::united(const RoutingDecision& other) const
{
    // Only modules missing here count as new. With none, this decision is returned whole and the
    // other's reason is dropped, even if both lists are empty.
    QList<ModuleID> added;
    for (auto id : other.modules) {
        if (!modules.contains(id)) {
            added.append(id);
        }
    }
    if (added.isEmpty()) {
        return *this;
    }
    // Nothing here to join onto, so the other decision replaces this one, its reason and source
    // included.
    if (modules.isEmpty()) {
        return other;
    }
    // {a} with reason "x" joined with {b} with reason "y" gives {a, b} and "x; y"; the source
    // stays that of the left side, so the order of the operands matters.
    return RoutingDecision{sortedSet(modules + added), reason + u"; "_s + other.reason, source};
}

nlohmann::json toJson(const RoutingDecision& decision)
{
    return nlohmann::json{{"modules", toJson(decision.modules)},
                          {"reason", decision.reason.toStdString()},
                          {"source", toString(decision.source).toStdString()}};
}

Result<RoutingDecision> routingDecisionFromJson(const nlohmann::json& json)
{
    auto reader = JsonObjectReader::from(json, u"routing"_s);
    if (!reader) {
        return reader.error();
    }
    auto modules = reader->requiredArray("modules");
    if (!modules) {
        return modules.error();
    }
    auto ids = moduleIDsFromJson(*modules);
    if (!ids) {
        return ids.error();
    }
    auto reason = reader->requiredString("reason");
    if (!reason) {
        return reason.error();
    }
    auto sourceName = reader->requiredString("source");
    if (!sourceName) {
        return sourceName.error();
    }
    const auto source = routingSourceFromString(*sourceName);
    if (!source) {
        // An unknown name is an error that carries the path of the key; it does not fall back to
        // the struct's default of keywords.
        return Error{kJsonTypeError.toString(), reader->pathOf("source") + u": unknown source"_s};
    }
    return RoutingDecision{*ids, *reason, *source};
}

} // namespace olvane
