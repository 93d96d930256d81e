// Counts and one-line texts of a compliance row list, and the row to headline.
#include "app/monitoring/ComplianceTally.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Turns a list of compliance rows into counts, short status texts and the one row to show first.
// The tally's constructor walks the rows once; its texts are then built from the counts alone. An
// advice-only row is counted twice, under failing or warnings and again under advice, so advice is
// a subset and must not be added to the total. The tally and the headline pick share one test for
// advice-only rows, which keeps them in agreement.
bool needsAttention(const ComplianceCheck& check)
{
    return check.status == ComplianceStatus::fail || check.status == ComplianceStatus::warning;
}

QString checksPass(qsizetype count)
{
    return count == 1 ? u"check passes"_s : u"checks pass"_s;
}

} // namespace

bool isAdviceOnlyRow(const ComplianceCheck& check, const LegacyControlEntries& legacy)
{
    // Turning passing and undecided rows away first keeps `advice` no larger than `failing +
    // warnings`, which the subtraction in `allClearText` relies on.
    if (!needsAttention(check)) {
        return false;
    }
    const auto entry = legacy.constFind(check.id);
    if (entry != legacy.cend() && entry->advisory) {
        return true;
    }
    // The id prefix excuses a warning only; a "platform:" row that fails needs an advisory entry
    // to count as advice.
    return check.status == ComplianceStatus::warning && check.id.startsWith(u"platform:"_s);
}

ComplianceTally::ComplianceTally(const QList<ComplianceCheck>& checks,
                                 const LegacyControlEntries& legacy)
{
    for (const ComplianceCheck& check : checks) {
        switch (check.status) {
        case ComplianceStatus::pass:
            ++passing;
            break;
        case ComplianceStatus::fail:
            ++failing;
            break;
        case ComplianceStatus::warning:
            ++warnings;
            break;
        case ComplianceStatus::info:
            ++noResult;
            break;
        }
        if (isAdviceOnlyRow(check, legacy)) {
            ++advice;
        }
    }
}

std::optional<QString> ComplianceTally::noResultText() const
{
    if (noResult == 0) {
        return std::nullopt;
    }
    return QString::number(noResult) + u" no result yet"_s;
}

QString ComplianceTally::headline() const
{
    const qsizetype total = judged();
    // With no judged rows, two info rows give "2 no result yet" and an empty list gives "No
    // checks".
    if (total < 1) {
        return noResultText().value_or(u"No checks"_s);
    }
    QStringList pieces;
    // The noun follows the total, not the passing count: "0 of 1 check passes", "1 of 4 checks
    // pass".
    pieces << QString::number(passing) + u" of "_s + QString::number(total) + u' ' +
                  checksPass(total);
    if (advice > 0) {
        pieces << QString::number(advice) + u" advice only"_s;
    }
    if (const auto none = noResultText()) {
        pieces << *none;
    }
    return pieces.join(u" · "_s);
}

QString ComplianceTally::passCountText() const
{
    return QString::number(passing) + u" of "_s + QString::number(judged());
}

std::optional<QString> ComplianceTally::allClearText() const
{
    // One failing row and two warnings with three advice rows leave 0 and go on; with two advice
    // rows 1 is left and no text is given.
    if (failing + warnings - advice > 0) {
        return std::nullopt;
    }
    if (advice < 1) {
        return u"All checks pass"_s;
    }
    QStringList pieces;
    if (passing > 0) {
        pieces << QString::number(passing) + u' ' + checksPass(passing);
    }
    pieces << QString::number(advice) + u" advice only"_s;
    return pieces.join(u" · "_s);
}

std::optional<ComplianceCheck> headlineComplianceCheck(const QList<ComplianceCheck>& checks,
                                                       const LegacyControlEntries& legacy)
{
    std::optional<ComplianceCheck> first;
    for (const ComplianceCheck& check : checks) {
        if (!needsAttention(check)) {
            continue;
        }
        if (!isAdviceOnlyRow(check, legacy)) {
            return check;
        }
        // Kept only as a fallback: a later row that is more than advice still wins by returning
        // from the loop.
        if (!first) {
            first = check;
        }
    }
    return first;
}

} // namespace olvane
