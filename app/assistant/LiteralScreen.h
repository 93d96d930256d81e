// LiteralScreen: literals one of which every match of a keyword expression must contain.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace olvane {

/// A cheap, exact pre-test for a case-insensitive keyword expression: when the case-folded text
/// contains none of the expression's needles, the expression cannot match it, and the costly
/// regular-expression search is skipped. Reads the subset of ICU syntax the keyword lists use
/// (literals, classes, groups, alternation, look-around, ? * +); for anything else it has no
/// needles and lets every text through.
class LiteralScreen
{
public:
    explicit LiteralScreen(const QString& pattern);

    /// Case-folded literals; absent when the pattern cannot be screened.
    const std::optional<QStringList>& needles() const { return m_needles; }
    /// False only when no match is possible. `folded` is the text after `caseFolded`.
    bool mayMatch(const QString& folded) const;

private:
    std::optional<QStringList> m_needles;
};

} // namespace olvane
