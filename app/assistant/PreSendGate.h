// PreSendGate: what a chat message needs from this Mac before it is sent, and which modules.
#pragma once

#include "app/assistant/AssistantRecords.h"
#include "app/diagnostics/checks/CheckModel.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace olvane {

class LocalAssistant;

/// Decides with the model where there is one and completes its verdict with keywords; without a
/// model, or when it fails, by keywords alone. No verdict names a module outside `allowed`.
namespace PreSendGate {

/// The modules whose facts can answer a question about this Mac.
const ModuleIDSet& questionModules();

/// Never fails: an unavailable assistant or a failed classification gives the keyword verdict.
/// How long the model may take is the caller's matter.
QCoro::Task<GateDecision> decide(QString message, std::shared_ptr<LocalAssistant> assistant,
                                 ModuleIDSet allowed, CancellationToken cancel);

/// The verdict of the keyword router alone. A problem wins over a question.
GateDecision keywords(const QString& message, const ModuleIDSet& allowed);

/// Completes the model's verdict with the message's keyword routing.
GateDecision augment(const GateDecision& model, const QString& message, const ModuleIDSet& allowed);

} // namespace PreSendGate

} // namespace olvane
