// Finding severities, the finding JSON form and rule evaluation.
#include "app/diagnostics/rules/Finding.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Checks how the drafts of several rules are merged into one list, how evidence and events are
// picked out for a rule, and how a finding survives a trip through JSON. The rules here return
// fixed drafts, so evaluateAll alone decides what the merge tests see. The results are flattened
// to short strings, which lets one comparison cover content and order together. Inputs are built
// afresh by small factory functions, and the tests share no state.
DiagnosticRule rule(const QString& id, QStringList emits, QList<FindingDraft> drafts)
{
    // The lambda holds its own copy of the drafts, so the rule stays usable after this function
    // returns. It ignores both arguments, which is why the merge test can pass empty results and
    // events.
    return DiagnosticRule{
        id, std::move(emits),
        [drafts](const CheckResults&, const QList<InvestigationEvent>&) { return drafts; }};
}

QStringList codes(const QList<FindingDraft>& drafts)
{
    QStringList out;
    for (const auto& d : drafts) {
        // The first check id marks which draft survived, as in B@r1 against B@r2. A draft without
        // check ids prints as "CODE@", because value(0) yields an empty string instead of reading
        // past the end.
        out.append(d.code + u"@"_s + d.checkIds.value(0));
    }
    return out;
}

TEST(DiagnosticRule, EvaluationKeepsDeclaredCodesOnceInRuleOrder)
{
    struct Case
    {
        const char* name;
        QList<DiagnosticRule> rules;
        QStringList expected;
    };
    // In the "first draft of a code wins" case, rule a offers B@r1 and B@r1-again, then rule b
    // offers B@r2 and C@r2. Only the first B is kept, which leaves B@r1, C@r2. The three-code case
    // shows that order follows the drafts (Z, X, Y), not the declared list (X, Y, Z).
    const Case cases[] = {
        {"no rules", {}, {}},
        {"rules without drafts", {rule(u"a"_s, {u"A"_s}, {})}, {}},
        {"undeclared code dropped even when another rule declares it",
         {rule(u"a"_s, {u"A"_s}, {FindingDraft(u"B"_s, {}, {u"r1"_s})}),
          rule(u"b"_s, {u"B"_s}, {})},
         {}},
        {"first draft of a code wins, by rule then draft order",
         {rule(u"a"_s, {u"A"_s, u"B"_s},
               {FindingDraft(u"B"_s, {}, {u"r1"_s}), FindingDraft(u"B"_s, {}, {u"r1-again"_s})}),
          rule(u"b"_s, {u"B"_s, u"C"_s},
               {FindingDraft(u"B"_s, {}, {u"r2"_s}), FindingDraft(u"C"_s, {}, {u"r2"_s})})},
         {u"B@r1"_s, u"C@r2"_s}},
        {"one rule, three declared codes, in its order",
         {rule(u"a"_s, {u"X"_s, u"Y"_s, u"Z"_s},
               {FindingDraft(u"Z"_s, {}, {u"z"_s}), FindingDraft(u"X"_s, {}, {u"x"_s}),
                FindingDraft(u"Y"_s, {}, {u"y"_s})})},
         {u"Z@z"_s, u"X@x"_s, u"Y@y"_s}},
        {"code comparison is case-sensitive",
         {rule(u"a"_s, {u"NET_DNS_FAIL"_s}, {FindingDraft(u"net_dns_fail"_s)})},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codes(DiagnosticRule::evaluateAll(c.rules, CheckResults(), {})), c.expected);
    }
}

TEST(DiagnosticRule, EvidenceHelperCopiesOnlyListedKeysThatExist)
{
    // The result holds b and c while the call asks for a and b. The absent a is left out rather
    // than added empty, and c is not copied because it was not asked for.
    const CheckResults results({CheckResult{u"net.wifi"_s,
                                            ModuleID::network,
                                            CheckStatus::warn,
                                            {{u"b"_s, -70}, {u"c"_s, u"x"_s}},
                                            std::nullopt,
                                            1,
                                            false}});
    EXPECT_EQ(DiagnosticRule::evidence(u"net.wifi"_s, {u"a"_s, u"b"_s}, results),
              (Evidence{{u"b"_s, -70}}));
    // An unknown check id gives empty evidence, not an error.
    EXPECT_TRUE(DiagnosticRule::evidence(u"net.none"_s, {u"b"_s}, results).isEmpty());
}

InvestigationEvent event(const QString& summary, std::optional<MetadataValue> process)
{
    InvestigationEvent e;
    // Ids are random, so the tests tell events apart by their summary.
    e.id = QUuid::createUuid();
    e.summary = summary;
    e.category = u"log_entry"_s;
    // Without a process the key is left out altogether, which differs from a key holding a value
    // that is not a string.
    if (process) {
        e.metadata.insert(u"process"_s, *process);
    }
    return e;
}

TEST(DiagnosticRule, EventsByProcessGroupsByStringProcessAndKeepsOrder)
{
    // Events 2 and 4 reach the "unknown" group by different routes: one has an integer process,
    // the other has none.
    const QList<InvestigationEvent> events{
        event(u"1"_s, MetadataValue(u"Mail"_s)), event(u"2"_s, MetadataValue(5)),
        event(u"3"_s, MetadataValue(u"Mail"_s)), event(u"4"_s, std::nullopt),
        event(u"5"_s, MetadataValue(u"kernel"_s))};
    const auto groups = DiagnosticRule::eventsByProcess(events);
    auto summaries = [&](const QString& name) {
        QStringList out;
        for (const auto& e : groups.value(name)) {
            out.append(e.summary);
        }
        return out;
    };
    // The size check catches a stray group that the lookups by name below would miss.
    EXPECT_EQ(groups.size(), 3);
    EXPECT_EQ(summaries(u"Mail"_s), (QStringList{u"1"_s, u"3"_s}));
    EXPECT_EQ(summaries(u"unknown"_s), (QStringList{u"2"_s, u"4"_s}));
    EXPECT_EQ(summaries(u"kernel"_s), QStringList{u"5"_s});
}

Finding sample()
{
    // Each field holds a non-empty value, so a field lost in the JSON round trip would show up in
    // the comparison.
    return Finding{u"NET_DNS_FAIL"_s,
                   ModuleID::network,
                   FindingSeverity::warning,
                   u"Name lookups fail"_s,
                   u"Explanation"_s,
                   {u"One"_s, u"Two"_s},
                   true,
                   {{u"lookup_ms"_s, 250}, {u"path"_s, u"/etc/resolv.conf"_s}},
                   {u"net.dns"_s}};
}

TEST(Finding, SeverityOrderProblemsAndEvidenceReplacement)
{
    EXPECT_LT(FindingSeverity::info, FindingSeverity::warning);
    EXPECT_LT(FindingSeverity::warning, FindingSeverity::critical);
    EXPECT_EQ(findingSeverityFromString(u"warning"_s), FindingSeverity::warning);
    // Parsing is case-sensitive and gives nullopt for an unknown name instead of falling back to a
    // default severity.
    EXPECT_EQ(findingSeverityFromString(u"Warning"_s), std::nullopt);
    EXPECT_EQ(findingSeverityFromString(u"error"_s), std::nullopt);

    auto f = sample();
    EXPECT_TRUE(f.isProblem());
    f.severity = FindingSeverity::critical;
    EXPECT_TRUE(f.isProblem());
    f.severity = FindingSeverity::info;
    EXPECT_FALSE(f.isProblem());

    // with() replaces the evidence as a whole and does not merge it: lookup_ms and path are gone
    // even when the new evidence is empty.
    EXPECT_TRUE(sample().with({}).evidence.isEmpty());
    const auto replaced = sample().with({{u"other"_s, true}});
    EXPECT_EQ(replaced.evidence, (Evidence{{u"other"_s, true}}));
    EXPECT_EQ(replaced.title, sample().title);
}

TEST(Finding, JsonWritesEveryKeyAndRequiresEveryKey)
{
    // Empty fields must still be written as "", [] or {}, since the reader rejects a document with
    // a missing key.
    Finding empty{u"ALL_CLEAR"_s,
                  ModuleID::system,
                  FindingSeverity::info,
                  u"All clear"_s,
                  {},
                  {},
                  false,
                  {},
                  {}};
    const auto json = toJson(empty);
    EXPECT_EQ(json["explanation"], "");
    EXPECT_EQ(json["steps"], nlohmann::json::array());
    EXPECT_EQ(json["evidence"], nlohmann::json::object());
    EXPECT_EQ(json["checkIds"], nlohmann::json::array());
    EXPECT_EQ(findingFromJson(json).toOptional(), empty);
    EXPECT_EQ(findingFromJson(toJson(sample())).toOptional(), sample());

    for (const char* key : {"code", "module", "severity", "title", "explanation", "steps",
                            "needsHuman", "evidence", "checkIds"}) {
        // The document is rebuilt for each key, so exactly one key is missing at a time and a
        // failure points to it.
        auto doc = toJson(sample());
        doc.erase(key);
        EXPECT_FALSE(findingFromJson(doc).ok()) << key;
    }
    auto wrong = toJson(sample());
    wrong["steps"] = nlohmann::json::array({1});
    EXPECT_FALSE(findingFromJson(wrong).ok());
    // Start again from a valid document; otherwise the bad steps would already explain the
    // rejection.
    wrong = toJson(sample());
    wrong["severity"] = "Warning";
    EXPECT_FALSE(findingFromJson(wrong).ok());
}

} // namespace
} // namespace olvane
