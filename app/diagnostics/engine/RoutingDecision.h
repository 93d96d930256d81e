// RoutingDecision: which diagnostic modules to check for a message, why, and who decided.
#pragma once

#include "app/diagnostics/checks/CheckModel.h"
#include "base/core/Result.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace olvane {

struct RoutingDecision
{
    enum class Source { keywords, model, kestrelSuggestion, user };

    /// Each module at most once, in ascending module order, when built through make() or the
    /// operations below. Decoding keeps the list as written.
    QList<ModuleID> modules;
    QString reason;
    Source source = Source::keywords;

    /// Stores the modules as a set, sorted by raw name.
    static RoutingDecision make(const QList<ModuleID>& modules, QString reason, Source source);
    /// No modules, the reason "not a device problem".
    static RoutingDecision none(Source source);

    /// Only the modules in `allowed`; reason and source unchanged.
    RoutingDecision restricted(const ModuleIDSet& allowed) const;
    /// Joins another decision's new modules into this one.
    RoutingDecision united(const RoutingDecision& other) const;
    bool isRelevant() const { return !modules.isEmpty(); }

    friend bool operator==(const RoutingDecision&, const RoutingDecision&) = default;
};

QString toString(RoutingDecision::Source source);
std::optional<RoutingDecision::Source> routingSourceFromString(const QString& raw);

nlohmann::json toJson(const RoutingDecision& decision);
/// All three keys are required; the module list is taken as written.
Result<RoutingDecision> routingDecisionFromJson(const nlohmann::json& json);

} // namespace olvane
