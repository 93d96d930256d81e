// AppLogSearching: how the assistant reads one application's recent log errors and faults.
#pragma once

#include "base/async/Cancellation.h"
#include "shared/AppLogSummary.h"

#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <variant>

namespace olvane {

/// Why a search found nothing, as a sentence for the employee.
struct AppLogSearchError
{
    QString reason;

    friend bool operator==(const AppLogSearchError&, const AppLogSearchError&) = default;
};

/// Exactly one of a summary and an error.
using AppLogSearchResult = std::variant<AppLogSummary, AppLogSearchError>;

/// Reads one application's recent errors and faults. Never throws; runs in the caller's context.
class AppLogSearching
{
public:
    virtual ~AppLogSearching();

    /// `app` as the employee wrote it; `minutes` how far back to look.
    virtual QCoro::Task<AppLogSearchResult> search(QString app, std::int64_t minutes,
                                                   CancellationToken cancel) = 0;
};

/// The words of an application name that identify it: its lower-cased words without the stop
/// words ("app", "the", "microsoft", ...) and without words made only of digits.
QSet<QString> appNameKeywords(const QString& name);

} // namespace olvane
