// AssistantTagFilter: removes the support service's control tags from a reply.
#pragma once

#include "app/diagnostics/checks/CheckModel.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace olvane {

/// A reply without its tags.
struct FilteredReply
{
    QString text;
    /// Modules that investigation tags suggested and the caller allows, each once, by name.
    QList<ModuleID> suggestedModules;
    /// Every removed tag's name, in reply order, repeats included.
    QStringList removedTags;

    friend bool operator==(const FilteredReply&, const FilteredReply&) = default;
};

/// Safe from any thread; the expressions are compiled once per process.
namespace AssistantTagFilter {

/// A reply without tags comes back exactly as given; otherwise the tags are removed and the
/// blank space they leave is tidied.
FilteredReply filter(const QString& reply, const ModuleIDSet& allowed);

} // namespace AssistantTagFilter

} // namespace olvane
