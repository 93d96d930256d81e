// Investigation: what one investigation of the computer looks at.
#pragma once

#include "app/observation/InvestigationModel.h"
#include "app/observation/LogRecords.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace olvane {

/// An immutable request: the issue, the hypotheses to weigh and the modules to run (by raw name).
struct Investigation
{
    QUuid id;
    QString issue;
    QList<Hypothesis> hypotheses;
    QSet<QString> requestedCapabilities;
    QStringList processWatchList;
    std::optional<LogFilter> logFilter;
    std::optional<QString> gworkspaceQuery;

    friend bool operator==(const Investigation&, const Investigation&) = default;
};

} // namespace olvane
