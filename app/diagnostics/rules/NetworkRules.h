// NetworkRules: the network module's rules that turn check results into finding codes.
#pragma once

#include "app/diagnostics/rules/Finding.h"

#include <QList>

namespace olvane {

/// The fifteen network rules. Each is built once, on first use, and reads only the statuses and
/// evidence of the network checks; a missing result makes "is S" false and "is not S" true.
struct NetworkRules
{
    NetworkRules() = delete;

    /// The fifteen rules in evaluation order; a new list on every call.
    static QList<DiagnosticRule> all();

    static const DiagnosticRule& link();
    static const DiagnosticRule& weakSignal();
    static const DiagnosticRule& address();
    static const DiagnosticRule& gateway();
    static const DiagnosticRule& dns();
    static const DiagnosticRule& captivePortal();
    static const DiagnosticRule& internet();
    static const DiagnosticRule& proxy();
    static const DiagnosticRule& vpn();
    static const DiagnosticRule& clock();
    static const DiagnosticRule& slowLocal();
    static const DiagnosticRule& slowUpstream();
    static const DiagnosticRule& slowLookup();
    static const DiagnosticRule& allClear();
    static const DiagnosticRule& speedSummary();
};

} // namespace olvane
