// LiteralScreen: literals one of which every match of a keyword expression must contain.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace olvane {

/// A cheap, exact pre-test for a case-insensitive keyword expression: when the case-folded text
/// contains none of the expression's needles (or holds a needle that must start a word only
/// inside words), the expression cannot match it, and the costly regular-expression search is
/// skipped. Reads the subset of ICU syntax the keyword lists use
/// (literals, classes, groups, alternation, look-around, ? * +); for anything else it has no
/// needles and lets every text through.
class LiteralScreen
{
public:
    struct Needle
    {
        /// Case-folded.
        QString text;
        /// Every match holding this needle has it where a word starts, right after `(?<![a-z])`.
        bool atWordStart = false;

        friend bool operator==(const Needle&, const Needle&) = default;
    };

    explicit LiteralScreen(const QString& pattern);

    /// Absent when the pattern cannot be screened.
    const std::optional<QList<Needle>>& needles() const { return m_needles; }
    std::optional<QStringList> needleTexts() const;
    /// False only when no match is possible. `folded` is the text after `caseFolded`;
    /// `originalLength` the text's own length.
    bool mayMatch(const QString& folded, qsizetype originalLength) const;

private:
    std::optional<QList<Needle>> m_needles;
};

} // namespace olvane
