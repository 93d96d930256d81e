// The compliance rows whose test is a script of the compliance catalogue, run as the person.
#pragma once

#include "app/monitoring/ComplianceCheck.h"
#include "shared/scripts/ScriptRunner.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <optional>

namespace olvane {

/// The five built-in catalogue-backed rows of this computer's compliance list.
struct CatalogueRowCheck
{
    CatalogueRowCheck() = delete;

    /// One rule as the rows read it from the catalogue.
    struct Rule
    {
        struct Variant
        {
            QString shell;
            QString expected;

            friend bool operator==(const Variant&, const Variant&) = default;
        };

        QString id;
        /// The catalogue's title, or the id when it has none.
        QString title;
        QString shell;
        /// What the script prints for a pass.
        QString expected;
        /// Scripts for particular major versions of this system.
        QMap<int, Variant> byMajor;

        friend bool operator==(const Rule&, const Rule&) = default;
    };

    /// One row of the built-in table.
    struct BuiltInRow
    {
        QString id;
        QString title;
        ComplianceCategory category;
        QString passText;
        QString failText;
    };

    /// The platform key under a rule's "checks" whose scripts this system runs.
    static constexpr char kPlatform[] = "linux";
    /// Each script's time limit.
    static constexpr double kTimeLimitSeconds = 60;

    /// The five rows in the order they are produced.
    static const QList<BuiltInRow>& builtInRows();
    /// The platform rule ids of the five rows; this computer reports these rules itself.
    static const QSet<QString>& ruleIDs();
    /// The built-in title of the row with that id; nothing for any other id.
    static std::optional<QString> builtInTitle(const QString& id);

    /// The rules of `ids` that the catalogue gives a usable zsh check of this system's kind, with
    /// their usable variants; a variant key naming a major version already seen replaces it, so
    /// the later key in the file wins. Empty when the digest differs or the bytes are not a
    /// catalogue; never fails.
    static QMap<QString, Rule> rules(const QByteArray& catalogue, const QSet<QString>& ids,
                                     const QString& pinnedDigest);
    /// {"string": text} gives the text, {"integer": n} its decimal text; any other shape (also a
    /// second member) nothing.
    static std::optional<QString> expectedValue(const nlohmann::ordered_json* value);

    /// The rows of the rules present, in table order, each script run through the shared runner in
    /// `folder`, one after another.
    static QCoro::Task<QList<ComplianceCheck>> evaluate(QMap<QString, Rule> rules,
                                                        std::optional<int> major,
                                                        QString folder = scriptFolder(),
                                                        double timeoutSeconds = kTimeLimitSeconds);

    /// Pass (true), fail (false) or couldn't check (nothing) for one run against the expected text.
    static std::optional<bool> judge(const ScriptRun& run, const QString& expected);

    /// "olvane-checks" in the person's runtime folder (0700, never the shared /tmp).
    static QString scriptFolder();
};

} // namespace olvane
