// KeywordRouter: which diagnostic modules a chat message concerns, decided by keyword topics.
#pragma once

#include "app/diagnostics/checks/CheckModel.h"
#include "app/diagnostics/engine/RoutingDecision.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace olvane {

/// Routes messages without a language model. Every expression is compiled once per process, on
/// first use; all operations are safe from any thread and search the text as the person typed it.
namespace KeywordRouter {

/// One keyword topic: the modules it stands for and one pattern per word or phrase.
struct Topic
{
    QList<ModuleID> modules;
    QStringList patterns;
};

/// The nine topics with their names, in the order that decides the order of a reason's names.
const QList<std::pair<QString, Topic>>& topicTable();

/// The problem list, the this-device list and the performance-words expression, as written.
const QStringList& problemPatterns();
const QStringList& thisDevicePatterns();
const QString& performanceWordsPattern();

/// The modules of every topic that matches, source keywords.
RoutingDecision route(const QString& message);
/// Whether the message says something is broken, failing or slow, or asks for a check.
bool describesProblem(const QString& message);
/// Whether the message asks about this Mac itself.
bool asksAboutThisDevice(const QString& message);

} // namespace KeywordRouter

} // namespace olvane
