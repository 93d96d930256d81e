// The finding catalogue: strict decoding, loading fallbacks, look-ups, priority order, and the
// catalogue shipped in resources/.
#include "app/diagnostics/catalogue/FindingCatalogue.h"

#include "app/diagnostics/checks/FactChecks.h"
#include "app/diagnostics/rules/DeviceRules.h"
#include "app/diagnostics/rules/NetworkRules.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using json = nlohmann::json;

// Compared as a whole line, so any change to the logged wording must be made here too. The decode
// failure below is matched only by its beginning, because the reader's own error follows it.
constexpr QStringView kMissingLine = u"finding catalogue missing from bundle";
constexpr QStringView kDecodeFailurePrefix = u"finding catalogue failed to decode: ";

/// A small valid document that each strictness case breaks in one place.
json validDocument()
{
    // The entries cover the three states of recheckModules: absent in A, a list in B, present but
    // empty in C. C is also left out of "order", two topics share the id "t", and the node "empty"
    // has no members. Several tests below depend on these details, so changing one here changes
    // what they prove.
    return json::parse(R"({
        "schemaVersion": 3,
        "order": ["B", "A"],
        "findings": {
            "A": {"module": "network", "severity": "info", "title": "A title",
                  "explanation": "A text", "steps": ["one", "two"], "needsHuman": false},
            "B": {"module": "print", "severity": "warning", "title": "B title",
                  "explanation": "", "steps": [], "needsHuman": true,
                  "recheckModules": ["print", "network"]},
            "C": {"module": "audio", "severity": "critical", "title": "C title",
                  "explanation": "", "steps": [], "needsHuman": true, "recheckModules": []}
        },
        "topics": [
            {"id": "t", "title": "T", "subtitle": "sub", "symbol": "wifi",
             "modules": ["network"], "ifNoFindings": "advice"},
            {"id": "t", "title": "T again", "subtitle": "", "symbol": "", "modules": [],
             "ifNoFindings": "contact_it"}
        ],
        "flow": {"nodes": {
            "B": {"finding": "B", "ifStillBroken": "advice"},
            "advice": {"advice": {"title": "Try", "explanation": "x", "steps": ["s"]}},
            "resolved": {"terminal": {"kind": "resolved", "title": "Done", "message": "m"}},
            "contact_it": {"terminal": {"kind": "contact_it", "title": "IT", "message": "m"}},
            "empty": {}
        }}
    })");
}

FindingCatalogue decoded(const json& document)
{
    // A failed decode is recorded as a test failure and yields an empty catalogue, so the calling
    // test carries on and its own comparisons fail too. The error is read only when there is one.
    auto catalogue = FindingCatalogue::decode(QByteArray::fromStdString(document.dump()));
    EXPECT_TRUE(catalogue.ok()) << (catalogue.ok() ? "" : catalogue.error().message.toStdString());
    return catalogue.ok() ? *catalogue : FindingCatalogue{};
}

Finding finding(const QString& code, FindingSeverity severity)
{
    // The title stays empty unless a test sets it. That is why the expected texts in the sorting
    // tests end in a space, as in "critical Z ".
    Finding f;
    f.code = code;
    f.severity = severity;
    return f;
}

QStringList describe(const QList<Finding>& findings)
{
    QStringList out;
    for (const auto& f : findings) {
        // The title comes last so that two findings with the same severity and code can still be
        // told apart.
        out.append(toString(f.severity) + u' ' + f.code + u' ' + f.title);
    }
    return out;
}

// ---- decoding --------------------------------------------------------------------------------

TEST(FindingCatalogueDecode, ReadsEveryMemberAndKeepsAbsentApartFromEmpty)
{
    const auto catalogue = decoded(validDocument());
    EXPECT_EQ(catalogue.schemaVersion, 3);
    EXPECT_EQ(catalogue.order, (QStringList{u"B"_s, u"A"_s}));
    ASSERT_EQ(catalogue.findings.size(), 3);

    // value() hands back a default entry for a missing key, so a lost entry would show up as wrong
    // members rather than as a crash.
    const auto a = catalogue.findings.value(u"A"_s);
    EXPECT_EQ(a.module, ModuleID::network);
    EXPECT_EQ(a.severity, FindingSeverity::info);
    EXPECT_EQ(a.title, u"A title"_s);
    EXPECT_EQ(a.explanation, u"A text"_s);
    EXPECT_EQ(a.steps, (QStringList{u"one"_s, u"two"_s}));
    EXPECT_FALSE(a.needsHuman);
    EXPECT_FALSE(a.recheckModules.has_value());
    EXPECT_EQ(catalogue.findings.value(u"B"_s).recheckModules,
              (QList<ModuleID>{ModuleID::print, ModuleID::network}));
    // An absent optional never equals a list, so this holds only if C's list was kept as present
    // and empty. For A, which has no such key, the optional must be without a value.
    EXPECT_EQ(catalogue.findings.value(u"C"_s).recheckModules, QList<ModuleID>{});

    ASSERT_EQ(catalogue.topics.size(), 2);
    EXPECT_EQ(catalogue.topics[0].modules, QList<ModuleID>{ModuleID::network});
    EXPECT_EQ(catalogue.topics[0].ifNoFindings, u"advice"_s);

    const auto nodes = catalogue.flow.nodes;
    EXPECT_EQ(nodes.value(u"B"_s).finding, u"B"_s);
    EXPECT_EQ(nodes.value(u"B"_s).ifStillBroken, u"advice"_s);
    EXPECT_EQ(nodes.value(u"advice"_s).advice,
              (FindingCatalogue::Advice{u"Try"_s, u"x"_s, {u"s"_s}}));
    EXPECT_EQ(nodes.value(u"contact_it"_s).terminal->kind,
              FindingCatalogue::TerminalKind::contactIT);
    EXPECT_EQ(nodes.value(u"resolved"_s).terminal->kind, FindingCatalogue::TerminalKind::resolved);
    // A missing key would also give a default node here, so this comparison alone could not tell a
    // kept empty node from a dropped one. The contains() check after it settles that.
    EXPECT_EQ(nodes.value(u"empty"_s), FindingCatalogue::FlowNode{});
    EXPECT_TRUE(nodes.contains(u"empty"_s));
}

TEST(FindingCatalogueDecode, AcceptsUnknownKeysAndNullOptionals)
{
    struct Case
    {
        const char* name;
        std::function<void(json&)> change;
    };
    // Each change adds something the reader has to ignore, at a different depth of the document.
    // The last one adds "Severity" beside "severity": if keys were matched without regard to case,
    // "nonsense" would be read as a severity and the decode would fail.
    const Case cases[] = {
        {"unknown top-level key",
         [](json& d) {
             d["extra"] = json::array({1, 2});
         }},
        {"unknown entry key", [](json& d) { d["findings"]["A"]["icon"] = "bolt"; }},
        {"unknown topic key", [](json& d) { d["topics"][0]["colour"] = 5; }},
        {"unknown flow and node keys",
         [](json& d) {
             d["flow"]["start"] = "B";
             d["flow"]["nodes"]["B"]["weight"] = nullptr;
         }},
        {"unknown terminal key",
         [](json& d) { d["flow"]["nodes"]["resolved"]["terminal"]["x"] = 1; }},
        {"keys differing only in case are unknown, not duplicates",
         [](json& d) { d["findings"]["A"]["Severity"] = "nonsense"; }},
    };
    // Comparing whole catalogues proves that an extra key neither fails the decode nor alters any
    // member that is compared.
    const auto reference = decoded(validDocument());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh document for each case keeps the changes from adding up.
        json document = validDocument();
        c.change(document);
        EXPECT_EQ(decoded(document), reference);
    }

    json nulls = validDocument();
    // An explicit null must read the same as a missing key for optional members. B starts with two
    // recheck modules and must end with none set, which is different from the empty list that C
    // has.
    nulls["findings"]["B"]["recheckModules"] = nullptr;
    // The list of name and value pairs becomes a JSON object that replaces the whole node. With
    // all four members null it has to equal a node written as {}.
    nulls["flow"]["nodes"]["B"] = {{"finding", nullptr},
                                   {"advice", nullptr},
                                   {"terminal", nullptr},
                                   {"ifStillBroken", nullptr}};
    const auto withNulls = decoded(nulls);
    EXPECT_FALSE(withNulls.findings.value(u"B"_s).recheckModules.has_value());
    EXPECT_EQ(withNulls.flow.nodes.value(u"B"_s), FindingCatalogue::FlowNode{});
}

TEST(FindingCatalogueDecode, OneBadValueAnywhereFailsTheWholeDocument)
{
    struct Case
    {
        const char* name;
        std::function<void(json&)> change;
    };
    // Optional members may be missing or null, but a present value of the wrong type still fails,
    // as with recheckModules given as "print" or a node's finding given as 2. Required members
    // fail when missing or null. Names of modules, severities and kinds must match exactly,
    // including case, so "Network" is rejected although "network" is valid.
    const Case cases[] = {
        {"no topics", [](json& d) { d.erase("topics"); }},
        {"no schemaVersion", [](json& d) { d.erase("schemaVersion"); }},
        {"null order", [](json& d) { d["order"] = nullptr; }},
        {"no flow nodes", [](json& d) { d["flow"] = json::object(); }},
        {"schemaVersion as text", [](json& d) { d["schemaVersion"] = "1"; }},
        {"schemaVersion with a fraction", [](json& d) { d["schemaVersion"] = 1.5; }},
        {"order holding a number", [](json& d) { d["order"].push_back(3); }},
        {"findings as a list", [](json& d) { d["findings"] = json::array(); }},
        {"an entry that is not an object", [](json& d) { d["findings"]["D"] = "text"; }},
        {"unknown module", [](json& d) { d["findings"]["A"]["module"] = "wifi"; }},
        {"module in another case", [](json& d) { d["findings"]["A"]["module"] = "Network"; }},
        {"unknown severity", [](json& d) { d["findings"]["A"]["severity"] = "error"; }},
        {"severity in another case", [](json& d) { d["findings"]["A"]["severity"] = "Warning"; }},
        {"entry without title", [](json& d) { d["findings"]["A"].erase("title"); }},
        {"entry with null explanation",
         [](json& d) { d["findings"]["A"]["explanation"] = nullptr; }},
        {"step that is not text", [](json& d) { d["findings"]["A"]["steps"].push_back(false); }},
        {"needsHuman as text", [](json& d) { d["findings"]["A"]["needsHuman"] = "false"; }},
        {"unknown recheck module", [](json& d) { d["findings"]["B"]["recheckModules"] = {"fax"}; }},
        {"recheckModules as text", [](json& d) { d["findings"]["B"]["recheckModules"] = "print"; }},
        {"topic without ifNoFindings", [](json& d) { d["topics"][0].erase("ifNoFindings"); }},
        {"topic with unknown module", [](json& d) { d["topics"][1]["modules"] = {"gpu"}; }},
        {"topic that is not an object", [](json& d) { d["topics"].push_back(7); }},
        {"advice without steps",
         [](json& d) { d["flow"]["nodes"]["advice"]["advice"].erase("steps"); }},
        {"terminal kind written as the case name",
         [](json& d) { d["flow"]["nodes"]["contact_it"]["terminal"]["kind"] = "contactIT"; }},
        {"terminal without message",
         [](json& d) { d["flow"]["nodes"]["resolved"]["terminal"].erase("message"); }},
        {"node finding as a number", [](json& d) { d["flow"]["nodes"]["B"]["finding"] = 2; }},
        {"node that is a list", [](json& d) { d["flow"]["nodes"]["B"] = json::array(); }},
        {"the document is a list", [](json& d) { d = json::array({d}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json document = validDocument();
        c.change(document);
        const auto result = FindingCatalogue::decode(QByteArray::fromStdString(document.dump()));
        // The result has to be an error even when the fault sits deep inside one entry, so a
        // reader that dropped the bad entry and kept the rest would fail here.
        EXPECT_FALSE(result.ok());
    }
}

TEST(FindingCatalogueDecode, RejectsBytesThatAreNotOneJsonDocument)
{
    // The third case cuts off the final closing brace. The fourth is a complete document followed
    // by a second one, so the reader must also refuse content left over after a valid value.
    const QByteArray cases[] = {
        "",
        "not json",
        QByteArray::fromStdString(validDocument().dump()).chopped(1),
        QByteArray::fromStdString(validDocument().dump()) + " {}",
    };
    for (const auto& bytes : cases) {
        // Only the first 20 bytes label a failure, which keeps the whole document out of the test
        // output.
        SCOPED_TRACE(bytes.left(20).toStdString());
        EXPECT_FALSE(FindingCatalogue::decode(bytes).ok());
    }
}

TEST(FindingCatalogueDecode, EncodingReadsBackEqualAndLeavesOutAbsentMembers)
{
    const auto catalogue = decoded(validDocument());
    const json written = toJson(catalogue);
    EXPECT_EQ(decoded(written), catalogue);
    // The round trip above cannot show this: a null written for an absent member would read back
    // as absent and compare equal. So the written keys are checked directly, with A lacking the
    // key and C keeping its empty list.
    EXPECT_FALSE(written["findings"]["A"].contains("recheckModules"));
    EXPECT_EQ(written["findings"]["C"]["recheckModules"], json::array());
    EXPECT_EQ(written["flow"]["nodes"]["empty"], json::object());
    // The text form has an underscore although the enumerator is contactIT. The decoder refuses
    // the enumerator's spelling, so writing that would produce a document that cannot be read
    // back.
    EXPECT_EQ(written["flow"]["nodes"]["contact_it"]["terminal"]["kind"], "contact_it");
}

TEST(FindingCatalogueDecode, EmptyCatalogueIsVersionOneWithNothingInIt)
{
    // The loading tests compare against a default catalogue to recognise that nothing was loaded,
    // so these defaults are part of what they check.
    const FindingCatalogue empty;
    EXPECT_EQ(empty.schemaVersion, 1);
    EXPECT_TRUE(empty.order.isEmpty());
    EXPECT_TRUE(empty.findings.isEmpty());
    EXPECT_TRUE(empty.topics.isEmpty());
    EXPECT_TRUE(empty.flow.nodes.isEmpty());
}

// ---- loading ---------------------------------------------------------------------------------

class FindingCatalogueLoad : public ::testing::Test
{
protected:
    // Creates the folder and puts a catalogue file in it only when contents is not null. A null
    // pointer therefore stands for a folder without the file, which is a different case from a
    // file that cannot be decoded.
    QString folder(const QString& name, const QByteArray* contents)
    {
        const QString path = m_dir.file(name);
        QDir().mkpath(path);
        if (contents) {
            // The file object lives only inside this block, so it is closed and its bytes are
            // written out before the path is returned to the test.
            QFile file(path + u"/finding-catalogue.json"_s);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*contents);
        }
        return path;
    }

    QStringList catalogueLines() const { return m_log.messages(u"catalogue"_s); }

    test::TempDir m_dir;
    test::LogCapture m_log;
    const QByteArray m_good = QByteArray::fromStdString(validDocument().dump());
    // This is well-formed JSON that lacks findings, topics and flow, so decoding fails on the
    // document's structure and not on its syntax. The error can then name a missing key, which one
    // of the tests looks for.
    const QByteArray m_corrupt = "{\"schemaVersion\": 1, \"order\": []}";
};

TEST_F(FindingCatalogueLoad, MissingEverywhereGivesTheEmptyCatalogueAndOneFault)
{
    // The first two candidates are an existing folder without the file, and the third is a path
    // that was never created. All three count as missing.
    const QString none = folder(u"none"_s, nullptr);
    EXPECT_EQ(FindingCatalogue::loadFromResources({none, none, m_dir.file(u"gone"_s)}),
              FindingCatalogue{});
    // Three missing candidates still give a single line: a candidate without the file is not
    // reported by itself, only the final outcome is.
    EXPECT_EQ(catalogueLines(), QStringList{kMissingLine.toString()});
    EXPECT_TRUE(m_log.contains(LogPriority::fault, kMissingLine.toString()));
}

TEST_F(FindingCatalogueLoad, WithoutTheBundlesCopyTheBuiltInOneIsUsedLoudly)
{
    // The expected value is read from the source tree, so the catalogue built into the program
    // must decode to the same content as the file in resources/.
    QFile shipped(test::sourcePath(u"resources/finding-catalogue.json"_s));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    const auto expected = FindingCatalogue::decode(shipped.readAll());
    ASSERT_TRUE(expected.ok());
    // An empty expected catalogue would equal the result of a load without any fallback, and the
    // comparisons below would then prove nothing.
    ASSERT_FALSE(expected->findings.isEmpty());
    EXPECT_EQ(FindingCatalogue::builtIn(), *expected);

    const QString none = folder(u"none"_s, nullptr);
    const QString bad = folder(u"bad"_s, &m_corrupt);
    // The fallback has to apply both when no candidate has the file and when the only file found
    // does not decode.
    for (const QStringList& folders : {QStringList{none}, QStringList{bad}}) {
        // The fallback changes what is returned, not what is reported: the missing line is still
        // expected as a fault, together with an error that says the built-in copy is in use.
        EXPECT_EQ(FindingCatalogue::loadFromResources(folders, FindingCatalogue::Fallback::builtIn),
                  *expected);
        EXPECT_TRUE(m_log.contains(LogPriority::fault, kMissingLine.toString()));
        bool loud = false;
        for (const auto& record : m_log.records()) {
            // Only part of the message is matched, so the rest of its wording can change without
            // breaking the test.
            loud = loud || (record.level == LogPriority::error &&
                            record.message.contains(u"built into the program"_s));
        }
        EXPECT_TRUE(loud) << "the fallback was silent";
    }
}

TEST_F(FindingCatalogueLoad, UndecodableInBothCandidatesLogsEachAttemptThenMissing)
{
    const QString bad = folder(u"bad"_s, &m_corrupt);
    // The same folder is given twice on purpose. Both attempts must be made and logged, which
    // gives two equal decode lines and then the missing line, three in total.
    EXPECT_EQ(FindingCatalogue::loadFromResources({bad, bad}), FindingCatalogue{});
    const auto lines = catalogueLines();
    // The lines are indexed below, so the test has to stop here if the count is wrong.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(kDecodeFailurePrefix)) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(u"findings"_s)) << "the reader's error names the key";
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_EQ(lines[2], kMissingLine);
    // This covers every record captured, not only the catalogue lines, so an extra message at a
    // lower level would fail the test.
    for (const auto& record : m_log.records()) {
        EXPECT_EQ(record.level, LogPriority::fault);
    }
}

TEST_F(FindingCatalogueLoad, UnreadableResourceCountsAsAFailedAttempt)
{
    const QString unreadable = folder(u"dir"_s, nullptr);
    // A directory with the file's name exists but cannot be read as a file. It must be logged like
    // a decode failure, giving two lines, whereas a candidate that is simply missing adds none of
    // its own.
    QDir().mkpath(unreadable + u"/finding-catalogue.json"_s);
    EXPECT_EQ(FindingCatalogue::loadFromResources({unreadable}), FindingCatalogue{});
    const auto lines = catalogueLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(kDecodeFailurePrefix));
    EXPECT_EQ(lines[1], kMissingLine);
}

TEST_F(FindingCatalogueLoad, FirstCandidateThatDecodesWinsSilently)
{
    const QString good = folder(u"good"_s, &m_good);
    const QString bad = folder(u"bad"_s, &m_corrupt);
    const QString none = folder(u"none"_s, nullptr);

    // The folder without the file is passed over without a line. The corrupt one comes after the
    // good one and must not be tried at all, since trying it would leave a decode failure in the
    // log.
    EXPECT_EQ(FindingCatalogue::loadFromResources({none, good, bad}), decoded(validDocument()));
    EXPECT_TRUE(catalogueLines().isEmpty());

    // With the corrupt folder first, its failure is logged once and the search goes on. No missing
    // line follows, because a later candidate succeeded.
    EXPECT_EQ(FindingCatalogue::loadFromResources({bad, good}), decoded(validDocument()));
    const auto lines = catalogueLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(kDecodeFailurePrefix));
}

TEST(FindingCatalogueMain, IsOneSharedInstanceOutsideABundleLookingBesideTheExecutable)
{
    // Comparing addresses shows that both calls return the same object, which comparing values
    // could not.
    EXPECT_EQ(&FindingCatalogue::main(), &FindingCatalogue::main());
    const auto folders = FindingCatalogue::defaultResourceFolders();
    ASSERT_EQ(folders.size(), 2);
    // The order matters, since the first candidate that decodes wins: the executable's own folder
    // comes before the application bundle's resources.
    EXPECT_EQ(folders[0], QCoreApplication::applicationDirPath());
    EXPECT_TRUE(folders[1].endsWith(u"/Olvane.app/Contents/Resources"_s));
}

// ---- look-ups --------------------------------------------------------------------------------

TEST(FindingCatalogueLookup, EntryNodeAndFirstTopicById)
{
    const auto catalogue = decoded(validDocument());
    EXPECT_EQ(catalogue.entry(u"B"_s)->title, u"B title"_s);
    // Codes are matched with regard to case, so "b" does not find the entry "B".
    EXPECT_FALSE(catalogue.entry(u"b"_s).has_value());
    EXPECT_EQ(catalogue.node(u"B"_s)->ifStillBroken, u"advice"_s);
    EXPECT_FALSE(catalogue.node(u"missing"_s).has_value());
    // Both topics have the id "t", and the title tells them apart: "T" belongs to the first and "T
    // again" to the second. Looking up "T" finds nothing, because it is a title and differs in
    // case from the id.
    EXPECT_EQ(catalogue.topic(u"t"_s)->title, u"T"_s);
    EXPECT_FALSE(catalogue.topic(u"T"_s).has_value());
}

TEST(FindingCatalogueLookup, FindingTakesTheEntryOrTheFallbacks)
{
    const auto catalogue = decoded(validDocument());
    const Evidence evidence{{u"ssid"_s, u"x"_s}, {u"rssi_dbm"_s, -80}};
    const QStringList checks{u"net.wifi"_s, u"net.ip"_s};

    struct Case
    {
        const char* name;
        FindingCatalogue catalogue;
        QString code;
        Finding expected;
    };
    // The expected findings are filled in by position, so reordering the members of Finding means
    // reordering these values. Evidence and check ids must arrive unchanged in every case. Without
    // an entry, the module comes from the argument and the code serves as title, but severity
    // depends on the code: NET_DNS_FAIL becomes a warning that needs a person, while NET_OK and
    // HARDWARE_SUMMARY stay informational even with an empty catalogue.
    const Case cases[] = {
        {"listed code uses the entry's module, not the argument",
         catalogue,
         u"B"_s,
         {u"B"_s,
          ModuleID::print,
          FindingSeverity::warning,
          u"B title"_s,
          QString(),
          {},
          true,
          evidence,
          checks}},
        {"listed info code",
         catalogue,
         u"A"_s,
         {u"A"_s,
          ModuleID::network,
          FindingSeverity::info,
          u"A title"_s,
          u"A text"_s,
          {u"one"_s, u"two"_s},
          false,
          evidence,
          checks}},
        {"unlisted code: the code as title, a warning that needs a person",
         catalogue,
         u"NET_DNS_FAIL"_s,
         {u"NET_DNS_FAIL"_s,
          ModuleID::system,
          FindingSeverity::warning,
          u"NET_DNS_FAIL"_s,
          QString(),
          {},
          true,
          evidence,
          checks}},
        {"an all-clear stays informational without a catalogue",
         FindingCatalogue{},
         u"NET_OK"_s,
         {u"NET_OK"_s,
          ModuleID::system,
          FindingSeverity::info,
          u"NET_OK"_s,
          QString(),
          {},
          false,
          evidence,
          checks}},
        {"a fact stays informational without a catalogue",
         FindingCatalogue{},
         u"HARDWARE_SUMMARY"_s,
         {u"HARDWARE_SUMMARY"_s,
          ModuleID::system,
          FindingSeverity::info,
          u"HARDWARE_SUMMARY"_s,
          QString(),
          {},
          false,
          evidence,
          checks}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The module argument is system in every case. The first two cases expect print and
        // network, which shows that an entry's own module takes precedence over it.
        EXPECT_EQ(c.catalogue.finding(FindingDraft(c.code, evidence, checks), ModuleID::system),
                  c.expected);
    }
}

TEST(FindingCatalogueLookup, PriorityIsTheFirstPositionInOrder)
{
    auto catalogue = decoded(validDocument());
    // X stands at positions 0 and 2, and the first one counts, so its priority is 0. A has an
    // entry but is no longer in this order, so it gets the largest possible value and ranks after
    // every listed code.
    catalogue.order = {u"X"_s, u"Y"_s, u"X"_s};
    EXPECT_EQ(catalogue.priority(u"X"_s), 0);
    EXPECT_EQ(catalogue.priority(u"Y"_s), 1);
    EXPECT_EQ(catalogue.priority(u"A"_s), std::numeric_limits<std::int64_t>::max());
}

TEST(FindingCatalogueLookup, RecheckModulesFollowTheEntry)
{
    const auto catalogue = decoded(validDocument());
    // A has no recheckModules, so its own module is used instead.
    EXPECT_EQ(catalogue.recheckModules(u"A"_s), QList<ModuleID>{ModuleID::network});
    EXPECT_EQ(catalogue.recheckModules(u"B"_s),
              (QList<ModuleID>{ModuleID::print, ModuleID::network}));
    // A present but empty list means that nothing is checked again, and it must not fall back to
    // the entry's module, audio. A code without an entry gives an empty list as well.
    EXPECT_TRUE(catalogue.recheckModules(u"C"_s).isEmpty());
    EXPECT_TRUE(catalogue.recheckModules(u"UNLISTED"_s).isEmpty());
}

// ---- priority order --------------------------------------------------------------------------

TEST(FindingCatalogueSort, SeverityThenOrderThenCode)
{
    using S = FindingSeverity;
    FindingCatalogue listed;
    // B appears at positions 0 and 2 with A between them at 1. If the last position counted, A
    // would sort before B and the second case would fail.
    listed.order = {u"B"_s, u"A"_s, u"B"_s};

    struct Case
    {
        const char* name;
        FindingCatalogue catalogue;
        QList<Finding> input;
        QStringList expected;
    };
    // In the second case B and A have positions 0 and 1, while C and D share the rank of unlisted
    // codes and are ordered by code. Ordinal order puts "AB" before "A_B", as B is 0x42 and the
    // underscore 0x5F, and "B" before "b", 0x62. In the last case U+1F600 is stored as two UTF-16
    // units starting with 0xD83D, which is below 0xFF21, so comparing unit by unit would put it
    // first. Comparing whole code points puts it last.
    const Case cases[] = {
        {"severity before order",
         listed,
         {finding(u"A"_s, S::info), finding(u"Z"_s, S::critical), finding(u"B"_s, S::warning)},
         {u"critical Z "_s, u"warning B "_s, u"info A "_s}},
        {"listed before unlisted, unlisted by code",
         listed,
         {finding(u"D"_s, S::warning), finding(u"C"_s, S::warning), finding(u"B"_s, S::warning),
          finding(u"A"_s, S::warning)},
         {u"warning B "_s, u"warning A "_s, u"warning C "_s, u"warning D "_s}},
        {"empty order sorts one severity by code, ordinally",
         FindingCatalogue{},
         {finding(u"b"_s, S::info), finding(u"B"_s, S::info), finding(u"A_B"_s, S::info),
          finding(u"AB"_s, S::info)},
         {u"info AB "_s, u"info A_B "_s, u"info B "_s, u"info b "_s}},
        {"characters beyond U+FFFF sort after U+FF21, as scalars do",
         FindingCatalogue{},
         {finding(u"\U0001F600"_s, S::info), finding(u"\uFF21"_s, S::info)},
         {u"info \uFF21 "_s, u"info \U0001F600 "_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sorting works in place and the cases are const, so each list is copied first.
        auto list = c.input;
        c.catalogue.sortByPriority(list);
        EXPECT_EQ(describe(list), c.expected);
    }
}

TEST(FindingCatalogueSort, EqualFindingsKeepTheirOrder)
{
    FindingCatalogue catalogue;
    catalogue.order = {u"A"_s};
    auto first = finding(u"A"_s, FindingSeverity::warning);
    first.title = u"first"_s;
    // The copy differs from the first only in its title, which takes no part in the ordering. The
    // two therefore tie, and only a stable sort is sure to keep them as they were.
    auto second = first;
    second.title = u"second"_s;
    // The unlisted Z goes in first and must come out last, so the list really has to be rearranged
    // while the tied pair keeps its order.
    QList<Finding> list{finding(u"Z"_s, FindingSeverity::warning), first, second};
    catalogue.sortByPriority(list);
    EXPECT_EQ(describe(list),
              (QStringList{u"warning A first"_s, u"warning A second"_s, u"warning Z "_s}));
}

// ---- the shipped catalogue -------------------------------------------------------------------

/// Every code the rules declare, with the module whose rule list holds it, and the two codes that
/// the chat adds itself.
const QMap<QString, ModuleID>& emittedCodes()
{
    // Built once, on the first call, so the expectations inside are checked in whichever test
    // calls this first.
    static const QMap<QString, ModuleID> codes = [] {
        QMap<QString, ModuleID> all;
        const auto add = [&](ModuleID module, const QList<DiagnosticRule>& rules) {
            for (const auto& rule : rules) {
                // A rule that declares no codes would otherwise pass unnoticed, as it adds nothing
                // to the map.
                EXPECT_FALSE(rule.emits.isEmpty()) << rule.id.toStdString();
                for (const auto& code : rule.emits) {
                    // A code may belong to one rule only. Inserting it again would replace the
                    // module stored before, and the comparison with the catalogue would then use
                    // whichever rule came last.
                    EXPECT_FALSE(all.contains(code)) << "declared twice: " << code.toStdString();
                    all.insert(code, module);
                }
            }
        };
        add(ModuleID::network, NetworkRules::all());
        // The network rules are taken as a whole list, but the device and fact rules are named one
        // at a time. A new rule of that kind has to be added here under its module, or its
        // catalogue entry is reported as emitted by no one.
        add(ModuleID::print,
            {DeviceRules::printers(), DeviceRules::printQueue(), DeviceRules::printOK()});
        add(ModuleID::audio, {DeviceRules::audio()});
        add(ModuleID::bluetooth, {DeviceRules::bluetoothAudio()});
        add(ModuleID::process, {DeviceRules::highCPU(), DeviceRules::crashes()});
        add(ModuleID::log, {DeviceRules::repeatedLogErrors()});
        add(ModuleID::storage, {DeviceRules::disk()});
        add(ModuleID::system, {DeviceRules::updates(), DeviceRules::uptime()});
        add(ModuleID::display, {FactRules::displays()});
        add(ModuleID::hardware, {FactRules::hardware()});
        // Made by the chat, not by a rule: the device look-up notes and a shared log bundle.
        all.insert(u"DEVICE_LOOKUP"_s, ModuleID::system);
        all.insert(u"APP_LOGS_SHARED"_s, ModuleID::process);
        return all;
    }();
    return codes;
}

class ShippedCatalogue : public ::testing::Test
{
protected:
    // Runs once before the tests of this suite, which all read the same decoded catalogue. A
    // failed assertion leaves this function early, and s_catalogue then stays empty.
    static void SetUpTestSuite()
    {
        QFile file(test::sourcePath(u"resources/finding-catalogue.json"_s));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        auto catalogue = FindingCatalogue::decode(file.readAll());
        ASSERT_TRUE(catalogue.ok()) << catalogue.error().message.toStdString();
        s_catalogue = *catalogue;
    }

    static FindingCatalogue s_catalogue;
};

FindingCatalogue ShippedCatalogue::s_catalogue;

TEST_F(ShippedCatalogue, LoadsFromItsFolderWithoutComplaint)
{
    // The capture has to exist before the load, so that any line the load writes is seen.
    test::LogCapture log;
    EXPECT_EQ(FindingCatalogue::loadFromResources({test::sourcePath(u"resources"_s)}), s_catalogue);
    EXPECT_TRUE(log.messages(u"catalogue"_s).isEmpty());
    // Writing the real catalogue out and reading it back must lose nothing. A failed decode turns
    // into an empty catalogue here, which shows up as a mismatch.
    EXPECT_EQ(
        FindingCatalogue::decode(QByteArray::fromStdString(toJson(s_catalogue).dump())).valueOr({}),
        s_catalogue);
}

TEST_F(ShippedCatalogue, HasAnEntryForEveryEmittedCodeInItsRulesModule)
{
    // Both calls return a reference to the same static map, so the two iterators belong together.
    for (auto it = emittedCodes().cbegin(); it != emittedCodes().cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const auto entry = s_catalogue.entry(it.key());
        // The entry is dereferenced next, so a missing one has to end the test at this point.
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->module, it.value());
    }
    // The reverse direction: an entry whose code is not in the emitted list is left over from a
    // removed or renamed rule, or its rule has not been added to that list.
    for (auto it = s_catalogue.findings.cbegin(); it != s_catalogue.findings.cend(); ++it) {
        EXPECT_TRUE(emittedCodes().contains(it.key())) << "no one emits " << it.key().toStdString();
    }
}

TEST_F(ShippedCatalogue, OrderListsEveryEntryOnce)
{
    // A set drops duplicates, so equal sizes mean that no code is listed twice.
    EXPECT_EQ(QSet<QString>(s_catalogue.order.cbegin(), s_catalogue.order.cend()).size(),
              s_catalogue.order.size());
    // A copy is sorted, since the sequence of the original is the priority itself. The comparison
    // relies on keys() returning the codes in ascending order, as a sorted map does.
    QStringList listed = s_catalogue.order;
    listed.sort();
    EXPECT_EQ(listed, s_catalogue.findings.keys());
}

TEST_F(ShippedCatalogue, InformationalCodesMatchTheBuiltInTableAndNeverAskForIT)
{
    QStringList informational;
    for (auto it = s_catalogue.findings.cbegin(); it != s_catalogue.findings.cend(); ++it) {
        if (it->severity == FindingSeverity::info) {
            // Codes are collected in the map's key order, so only the built-in list needs sorting
            // before the two are compared.
            informational.append(it.key());
            EXPECT_FALSE(it->needsHuman) << it.key().toStdString();
        }
    }
    QStringList builtIn = FindingCatalogue::builtInInformationalCodes();
    builtIn.sort();
    // The lists must be equal in both directions, so making an entry informational, or no longer
    // so, requires the same change in the built-in list.
    EXPECT_EQ(informational, builtIn);
}

TEST_F(ShippedCatalogue, TextsArePlainAndAboutThisComputer)
{
    // The word boundaries and the match on case keep ordinary words out: "Mac" on its own is
    // caught, but "machine" and "MAC address" are not.
    static const QRegularExpression otherPlatform(u"\\b(Mac|macOS|Finder|System Settings)\\b"_s);
    const auto check = [](const QString& where, const QStringList& texts) {
        for (const auto& text : texts) {
            SCOPED_TRACE(where.toStdString());
            // Text made up only of spaces counts as empty. Titles, explanations and each single
            // step go through this check.
            EXPECT_FALSE(text.trimmed().isEmpty());
            EXPECT_FALSE(otherPlatform.match(text).hasMatch()) << text.toStdString();
        }
    };
    for (auto it = s_catalogue.findings.cbegin(); it != s_catalogue.findings.cend(); ++it) {
        check(it.key(), QStringList{it->title, it->explanation} + it->steps);
        // A warning or critical finding must offer at least two steps, while an informational one
        // may have none.
        if (it->severity != FindingSeverity::info) {
            EXPECT_GE(it->steps.size(), 2) << it.key().toStdString();
        }
    }
    // Nodes that only point to a finding have no text of their own, and what they show was checked
    // with the entries above.
    for (auto it = s_catalogue.flow.nodes.cbegin(); it != s_catalogue.flow.nodes.cend(); ++it) {
        if (it->advice) {
            check(it.key(),
                  QStringList{it->advice->title, it->advice->explanation} + it->advice->steps);
        }
        if (it->terminal) {
            check(it.key(), {it->terminal->title, it->terminal->message});
        }
    }
}

TEST_F(ShippedCatalogue, EveryProblemHasItsOwnFlowNode)
{
    for (auto it = s_catalogue.findings.cbegin(); it != s_catalogue.findings.cend(); ++it) {
        if (it->severity == FindingSeverity::info) {
            continue;
        }
        SCOPED_TRACE(it.key().toStdString());
        // The node's id has to be the finding's code, because it is looked up by that code, and
        // the node must point back to the same finding. Informational findings are skipped and
        // need no node.
        const auto node = s_catalogue.node(it.key());
        ASSERT_TRUE(node.has_value());
        EXPECT_EQ(node->finding, it.key());
    }
}

TEST_F(ShippedCatalogue, EveryFlowReferenceLeadsToAnEnding)
{
    using Kind = FindingCatalogue::TerminalKind;
    const auto& nodes = s_catalogue.flow.nodes;
    // Both endings are looked up by fixed ids, so renaming either node in the catalogue fails
    // here. The kind is checked too, to catch two endings that were swapped.
    for (const auto& [id, kind] :
         {std::pair{u"resolved"_s, Kind::resolved}, std::pair{u"contact_it"_s, Kind::contactIT}}) {
        ASSERT_TRUE(nodes.contains(id));
        ASSERT_TRUE(nodes.value(id).terminal.has_value()) << id.toStdString();
        EXPECT_EQ(nodes.value(id).terminal->kind, kind) << id.toStdString();
    }
    ASSERT_TRUE(nodes.contains(u"advice_general"_s));
    EXPECT_TRUE(nodes.value(u"advice_general"_s).advice.has_value());

    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const auto& node = it.value();
        // Each optional counts as 0 or 1, so the sum has to be exactly 1. A node written as {}
        // decodes without error but sums to 0 and fails here, as does one with both a finding and
        // advice.
        EXPECT_EQ(int(node.finding.has_value()) + int(node.advice.has_value()) +
                      int(node.terminal.has_value()),
                  1)
            << "each node shows exactly one thing";
        if (node.finding) {
            EXPECT_TRUE(s_catalogue.findings.contains(*node.finding));
            EXPECT_EQ(*node.finding, it.key()) << "the walk only opens nodes named by their code";
        }
        // Following "still broken" from here must reach an ending without looping.
        QString current = it.key();
        // Each pass adds one new id, so the walk ends after at most as many passes as there are
        // nodes. A cycle is reported as soon as an id comes up a second time.
        QSet<QString> seen;
        while (!nodes.value(current).terminal) {
            ASSERT_FALSE(seen.contains(current)) << "loop at " << current.toStdString();
            seen.insert(current);
            // A node without a terminal must name the next one. In the small document at the top,
            // B leads to "advice", which has neither a terminal nor a next node, so that document
            // would fail here although it decodes.
            const auto next = nodes.value(current).ifStillBroken;
            ASSERT_TRUE(next.has_value()) << current.toStdString() << " has no way on";
            // value() would return a default node for an unknown id, and the next pass would then
            // wrongly report a node with no way on. Checking first names the broken reference.
            ASSERT_TRUE(nodes.contains(*next))
                << current.toStdString() << " -> " << next->toStdString();
            current = *next;
        }
    }
}

TEST_F(ShippedCatalogue, TopicsAreDistinctAndFallBackToAdvice)
{
    QSet<QString> ids;
    QList<ModuleIDSet> moduleSets;
    for (const auto& topic : s_catalogue.topics) {
        SCOPED_TRACE(topic.id.toStdString());
        EXPECT_FALSE(ids.contains(topic.id));
        ids.insert(topic.id);
        // As a set, the modules compare without regard to the order in which a topic lists them,
        // so print and network equal network and print.
        const ModuleIDSet modules(topic.modules.cbegin(), topic.modules.cend());
        EXPECT_FALSE(modules.empty());
        EXPECT_FALSE(moduleSets.contains(modules)) << "a later topic with the same modules "
                                                      "would never be chosen";
        moduleSets.append(modules);
        // The reference must lead to a node that gives advice. An ending is not enough: the second
        // topic of the small document names "contact_it", which decodes but would fail here.
        const auto node = s_catalogue.node(topic.ifNoFindings);
        ASSERT_TRUE(node.has_value()) << topic.ifNoFindings.toStdString();
        EXPECT_TRUE(node->advice.has_value());
        for (const auto* text : {&topic.title, &topic.subtitle, &topic.symbol}) {
            EXPECT_FALSE(text->isEmpty());
        }
    }
}

} // namespace
} // namespace olvane
