// Readable, type-exact texts of outcomes and drafts, so a failed comparison shows what differs.
#pragma once

#include "app/diagnostics/checks/CheckModel.h"
#include "app/diagnostics/rules/Finding.h"

#include <QLocale>
#include <QStringList>

#include <string>
#include <variant>

namespace olvane::test {

/// Strings quoted, doubles with a trailing "d" so 5 and 5.0 differ, booleans as words.
inline QString describe(const EvidenceValue& value)
{
    return std::visit(
        [](const auto& v) -> QString {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, QString>) {
                return u'"' + v + u'"';
            } else if constexpr (std::is_same_v<V, bool>) {
                // Without a branch of its own a bool would reach QString::number and print as 1 or
                // 0, the same text as an integer.
                return v ? QStringLiteral("true") : QStringLiteral("false");
            } else if constexpr (std::is_same_v<V, double>) {
                // The shortest form keeps just enough digits to read back as the same double, so
                // unequal doubles get different texts: 0.1 gives 0.1d and 5.0 gives 5d.
                return QString::number(v, 'g', QLocale::FloatingPointShortest) + u'd';
            } else {
                return QString::number(v);
            }
        },
        value.payload());
}

inline QString describe(const Evidence& evidence)
{
    QStringList members;
    for (auto it = evidence.cbegin(); it != evidence.cend(); ++it) {
        members.append(it.key() + u'=' + describe(it.value()));
    }
    return u'{' + members.join(QStringLiteral(", ")) + u'}';
}

inline std::string describe(const CheckOutcome& outcome)
{
    QString text = toString(outcome.status) + u' ' + describe(outcome.evidence);
    // An absent detail adds nothing while an empty one still adds the label, so the two give
    // different texts.
    if (outcome.detail) {
        text += QStringLiteral(" detail=") + *outcome.detail;
    }
    return text.toStdString();
}

inline std::string describe(const QList<FindingDraft>& drafts)
{
    QStringList texts;
    for (const auto& draft : drafts) {
        // A draft without check ids still gets its brackets, empty. An empty list of drafts gives
        // an empty text.
        texts.append(draft.code + u' ' + describe(draft.evidence) + QStringLiteral(" [") +
                     draft.checkIds.join(u',') + u']');
    }
    return texts.join(QStringLiteral("; ")).toStdString();
}

} // namespace olvane::test
