// ConversationTitle: a short title for a help-chat conversation from its first message.
#pragma once

#include "base/async/Cancellation.h"
#include "base/async/Clock.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace olvane {

class LocalAssistant;

/// Lengths are counted in characters as the person sees them (grapheme clusters).
namespace ConversationTitle {

/// The assistant's title when it answers within `timeout` and the answer is acceptable, else
/// `fallback(message)`. Never empty.
QCoro::Task<QString> make(QString message, std::shared_ptr<LocalAssistant> assistant,
                          Duration timeout, CancellationToken cancel = {},
                          Clock* clock = &Clock::system());

/// The assistant's answer cleaned, or nothing when it is no acceptable title.
std::optional<QString> sanitize(const QString& answer);

/// A title cut from the first line of the message.
QString fallback(const QString& message);

} // namespace ConversationTitle

} // namespace olvane
