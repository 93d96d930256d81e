// CaptiveCheck: one plain-HTTP detection request to the captive-portal host, judged.
#pragma once

#include "app/probes/NetworkProbe.h"
#include "base/async/Cancellation.h"

#include <QByteArray>
#include <QString>

#include <chrono>

namespace olvane {

namespace CaptiveCheck {

/// Reading stops once this much of the answer has arrived.
inline constexpr qsizetype kAnswerCap = 64001;

/// The detection request: four header lines and an empty line, each ended by CR LF.
QByteArray request(const QString& host);

/// Unknown for an empty answer, clear when it carries the success title, detected otherwise.
CaptivePortalState judge(const QByteArray& answer);

/// Connects to `host` on `port`, sends the request and judges the answer, blocking the calling
/// (worker) thread. Unknown when no judgement can be made: no address, no connection, a send
/// error, an empty answer, the deadline or the token. An error after part of the answer still
/// judges what arrived. The name lookup itself is not bounded here; callers race it.
CaptivePortalState run(const QString& host, quint16 port,
                       std::chrono::steady_clock::time_point deadline,
                       const CancellationToken& cancel);

} // namespace CaptiveCheck

} // namespace olvane
