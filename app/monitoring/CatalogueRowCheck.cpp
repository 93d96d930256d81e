// The compliance rows whose test is a script of the compliance catalogue, run as the person.
#include "app/monitoring/CatalogueRowCheck.h"

#include "app/monitoring/CatalogueFile.h"
#include "base/text/Trim.h"
#include "base/text/Utf8.h"

#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Takes the scripts for a fixed table of rows out of the verified catalogue, runs them and turns
// each result into a compliance row. rules() comes first and reads the usable rules through
// readRule; evaluate() then takes that map, chooses the script for the major version, runs it and
// lets judge() decide. A rule that is absent or unusable gives no row, while a script that gives
// no clear answer gives an info row.
const nlohmann::ordered_json* nonEmptyObject(const nlohmann::ordered_json& parent, const char* key)
{
    const auto found = parent.find(key);
    if (found == parent.end() || !found->is_object() || found->empty()) {
        return nullptr;
    }
    return &*found;
}

// An absent key gives a null pointer, while a JSON null gives a pointer to a null value.
// readRule's interpreter test accepts both.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& parent, const char* key)
{
    const auto found = parent.find(key);
    return found == parent.end() ? nullptr : &*found;
}

// A fault in the base check rejects the whole rule, but a fault in a variant drops only that
// variant. The pointers used here refer into `rules`; everything kept is copied into the result.
std::optional<CatalogueRowCheck::Rule> readRule(const nlohmann::ordered_json& rules,
                                                const QString& id)
{
    const nlohmann::ordered_json* rule = nonEmptyObject(rules, id.toStdString().c_str());
    if (!rule) {
        return std::nullopt;
    }
    const nlohmann::ordered_json* checks = nonEmptyObject(*rule, "checks");
    const nlohmann::ordered_json* check =
        checks ? nonEmptyObject(*checks, CatalogueRowCheck::kPlatform) : nullptr;
    if (!check) {
        return std::nullopt;
    }
    const auto interpreter = catalogueString(*check, "interpreter");
    const auto shell = catalogueString(*check, "shell");
    const auto expected = CatalogueRowCheck::expectedValue(member(*check, "result"));
    // The base check must name its interpreter: an absent one compares unequal to "zsh" and is
    // refused.
    if (interpreter != u"zsh"_s || !shell || !expected) {
        return std::nullopt;
    }
    CatalogueRowCheck::Rule result;
    result.id = id;
    // The id stands in for a missing title, and evaluate() recognises it and shows the built-in
    // title instead.
    result.title = catalogueString(*rule, "title").value_or(id);
    result.shell = *shell;
    result.expected = *expected;

    const nlohmann::ordered_json* variants = member(*check, "by_version");
    if (variants && variants->is_object()) {
        // Members come in file order: of two keys for one major version the later one stays.
        for (auto variant = variants->begin(); variant != variants->end(); ++variant) {
            const auto major = catalogueMajorVersion(QString::fromStdString(variant.key()));
            if (!major || !variant->is_object() || variant->empty()) {
                continue;
            }
            const nlohmann::ordered_json* variantInterpreter = member(*variant, "interpreter");
            // A variant may leave its interpreter out or null, as the base check has already been
            // confirmed as zsh.
            const bool usable = !variantInterpreter || variantInterpreter->is_null() ||
                                (variantInterpreter->is_string() &&
                                 variantInterpreter->get<std::string>() == "zsh");
            const auto variantShell = catalogueString(*variant, "shell");
            const auto variantExpected =
                CatalogueRowCheck::expectedValue(member(*variant, "result"));
            // A variant must bring both script and expected value. One with only a "shell" isn't
            // completed from the base check but skipped, and that major version runs the base
            // script.
            if (!usable || !variantShell || !variantExpected) {
                continue;
            }
            result.byMajor.insert(*major, {*variantShell, *variantExpected});
        }
    }
    return result;
}

} // namespace

// The ids must equal the rule keys in the catalogue, since both rules() and evaluate() look rules
// up by them. A changed id makes its row disappear without an error.
const QList<CatalogueRowCheck::BuiltInRow>& CatalogueRowCheck::builtInRows()
{
    static const QList<BuiltInRow> rows = {
        {u"olvane_system_settings_automatic_login_disable"_s, u"Automatic Login Disabled"_s,
         ComplianceCategory::secureConfiguration, u"Automatic login is turned off."_s,
         u"Automatic login is on, so anyone who starts this computer gets in without a password."_s},
        {u"olvane_system_settings_install_macos_updates_enforce"_s,
         u"System Updates Install Automatically"_s, ComplianceCategory::updateManagement,
         u"This computer checks for, downloads and installs updates automatically."_s,
         u"This computer isn't set to check for, download and install updates automatically."_s},
        {u"system_settings_ssh_disable"_s, u"Remote Login (SSH) Disabled"_s,
         ComplianceCategory::secureConfiguration, u"Remote Login (SSH) is turned off."_s,
         u"Remote Login (SSH) is on. Turn it off unless it's needed."_s},
        {u"system_settings_screen_sharing_disable"_s, u"Screen Sharing Disabled"_s,
         ComplianceCategory::secureConfiguration, u"Screen Sharing is turned off."_s,
         u"Screen Sharing is on. Turn it off unless it's needed."_s},
        {u"olvane_system_settings_critical_update_install_enforce"_s,
         u"Security Updates Install Automatically"_s, ComplianceCategory::updateManagement,
         u"Security responses and system data files install automatically."_s,
         u"Security responses and system data files don't install automatically."_s},
    };
    return rows;
}

const QSet<QString>& CatalogueRowCheck::ruleIDs()
{
    // Built from the table on first use, so a row added there is included here as well.
    static const QSet<QString> ids = [] {
        QSet<QString> set;
        for (const BuiltInRow& row : builtInRows()) {
            set.insert(row.id);
        }
        return set;
    }();
    return ids;
}

std::optional<QString> CatalogueRowCheck::builtInTitle(const QString& id)
{
    for (const BuiltInRow& row : builtInRows()) {
        if (row.id == id) {
            return row.title;
        }
    }
    return std::nullopt;
}

QMap<QString, CatalogueRowCheck::Rule> CatalogueRowCheck::rules(const QByteArray& catalogue,
                                                                const QSet<QString>& ids,
                                                                const QString& pinnedDigest)
{
    const std::optional<nlohmann::ordered_json> file = verifiedCatalogue(catalogue, pinnedDigest);
    if (!file) {
        return {};
    }
    // This iterator points into `file`, which ends with the function, so the rules returned must
    // be copies.
    const auto rules = file->find("rules");
    if (rules == file->end() || !rules->is_object()) {
        return {};
    }
    // The map sorts by id, which doesn't affect the rows: evaluate() follows the built-in table.
    QMap<QString, Rule> result;
    for (const QString& id : ids) {
        if (auto rule = readRule(*rules, id)) {
            result.insert(id, std::move(*rule));
        }
    }
    return result;
}

// Both kinds end up as text because judge() compares them with what a script prints. {"integer":
// 1} gives "1", while {"integer": 1.0} is a floating-point number and gives nothing.
std::optional<QString> CatalogueRowCheck::expectedValue(const nlohmann::ordered_json* value)
{
    if (!value || !value->is_object() || value->size() != 1) {
        return std::nullopt;
    }
    if (const auto text = catalogueString(*value, "string")) {
        return text;
    }
    const auto integer = value->find("integer");
    if (integer != value->end() && integer->is_number_integer()) {
        return QString::fromStdString(integer->dump());
    }
    return std::nullopt;
}

// With "1" expected, exit code 0 passes on "1" and fails on "0". Exit code 2 fails on "0" but
// gives nothing on "1". Exit code 3, a timeout or a failed launch gives nothing whatever was
// printed.
std::optional<bool> CatalogueRowCheck::judge(const ScriptRun& run, const QString& expected)
{
    if (run.launchError || run.timedOut || !run.exitCode || *run.exitCode == 3) {
        return std::nullopt;
    }
    const std::optional<QString> out = strictUtf8(run.stdout);
    if (!out) {
        return std::nullopt;
    }
    // Trimming removes the newline that printing commands usually add. The expected text isn't
    // trimmed, so it must match without surrounding whitespace.
    const bool matched = trimmedWhitespaceAndNewlines(*out) == expected;
    if (*run.exitCode == 0) {
        return matched;
    }
    // The right output with a failing exit code contradicts itself, so it counts as neither pass
    // nor fail.
    if (matched) {
        return std::nullopt;
    }
    return false;
}

// The arguments are taken by value because the coroutine uses them after each suspension, when the
// caller's own objects may be gone.
QCoro::Task<QList<ComplianceCheck>> CatalogueRowCheck::evaluate(QMap<QString, Rule> rules,
                                                                std::optional<int> major,
                                                                QString folder,
                                                                double timeoutSeconds)
{
    QList<ComplianceCheck> rows;
    for (const BuiltInRow& row : builtInRows()) {
        const auto rule = rules.constFind(row.id);
        if (rule == rules.constEnd()) {
            continue;
        }
        QString shell = rule->shell;
        QString expected = rule->expected;
        // Script and expected value are switched together, as one variant's output means nothing
        // against another's expectation. Without a major version, or without a variant for it, the
        // base pair stays.
        if (major) {
            if (const auto variant = rule->byMajor.constFind(*major);
                variant != rule->byMajor.constEnd()) {
                shell = variant->shell;
                expected = variant->expected;
            }
        }
        // Awaiting inside the loop keeps the scripts from overlapping, so the time limits add up:
        // five scripts at 60 seconds can take about 300.
        const ScriptRun run = co_await ScriptRunner::run(shell, folder, timeoutSeconds);
        const std::optional<bool> verdict = judge(run, expected);

        ComplianceCheck check;
        check.id = row.id;
        check.category = row.category;
        const QString title = trimmedWhitespaceAndNewlines(rule->title);
        // The catalogue's title is preferred unless it is blank or merely the id that readRule put
        // in for a missing one.
        check.title = !title.isEmpty() && title != row.id ? title : row.title;
        // No verdict becomes an info row, so a check that couldn't run isn't shown as a failure.
        if (!verdict) {
            check.status = ComplianceStatus::info;
            check.detail = u"Couldn't check this."_s;
        } else if (*verdict) {
            check.status = ComplianceStatus::pass;
            check.detail = row.passText;
        } else {
            check.status = ComplianceStatus::fail;
            check.detail = row.failText;
        }
        check.standards = {ComplianceStandard::cyberEssentials};
        rows.append(std::move(check));
    }
    co_return rows;
}

QString CatalogueRowCheck::scriptFolder()
{
    // Qt checks that the session's runtime folder belongs to the person and is private, and makes
    // a private one when the session has none.
    static const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + u"/olvane-checks"_s;
    return folder;
}

} // namespace olvane
