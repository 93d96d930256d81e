// CannedReplies: what the development platform's assistant and scripted engineer say.
#pragma once

#include <QString>

namespace olvane::devplatform {

/// The assistant's answer to one message: from the findings the app attached (the likely cause
/// and the areas checked) when there are some, else from the question's own words; always
/// saying that it comes from the development platform.
QString cannedReply(const QString& message);

/// The scripted engineer's answer to the person's `index`-th message (from 0), `said`.
QString engineerLine(int index, const QString& said);

} // namespace olvane::devplatform
