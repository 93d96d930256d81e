// Tests of the pinned catalogue loader and the version comparison.
#include "agent/compliance/CatalogueChecks.h"

#include "resources/CatalogueDigest.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;

// Tests the catalogue loader from the digest check through decoding to the resulting checks, then
// the two version helpers. loadPinned pins bytes to their own digest, so the digest check passes
// and the outcome depends on the decoding alone; loaded builds on it for catalogues that are
// expected to load. The digest tests call CatalogueChecks::load directly, because they need a
// digest that comes from elsewhere.
CatalogueChecks::LoadResult loadPinned(const QByteArray& bytes)
{
    return CatalogueChecks::load(bytes, sha256Hex(bytes));
}

// ADD_FAILURE marks the test as failed without leaving it, since gtest's fatal assertions can't be
// used in a function that returns a value. The empty catalogue lets the caller go on to its own
// assertions.
CatalogueChecks loaded(const QByteArray& bytes)
{
    auto result = loadPinned(bytes);
    if (const auto* error = std::get_if<CatalogueChecks::LoadError>(&result)) {
        ADD_FAILURE() << error->description().toStdString();
        return {};
    }
    return std::get<CatalogueChecks>(result);
}

TEST(CatalogueChecks, RefusesBytesThatDifferFromThePinnedDigestBeforeDecoding)
{
    // The first altered input adds just a newline, so it is still the same JSON; it must be
    // refused all the same, because the digest covers the bytes and not their meaning.
    const QByteArray good = R"({"catalogue_version":"1","rules":{}})";
    // Not JSON at all: a mismatch must be reported before any decoding is tried.
    for (const QByteArray& bytes : {good + "\n", QByteArray("not json")}) {
        const auto result = CatalogueChecks::load(bytes, sha256Hex(good));
        const auto* error = std::get_if<CatalogueChecks::LoadError>(&result);
        ASSERT_NE(error, nullptr);
        // hashMismatch takes the pinned digest first and the actual one second, while the
        // description below names the actual one first.
        EXPECT_EQ(*error,
                  CatalogueChecks::LoadError::hashMismatch(sha256Hex(good), sha256Hex(bytes)));
        EXPECT_EQ(error->description(), u"catalogue sha256 "_s + sha256Hex(bytes) +
                                            u" doesn't match the pinned "_s + sha256Hex(good) +
                                            u"; running nothing"_s);
    }
    // The pinned digest may be written in upper case.
    const auto upper = CatalogueChecks::load(good, sha256Hex(good).toUpper());
    EXPECT_TRUE(std::holds_alternative<CatalogueChecks>(upper));
}

TEST(CatalogueChecks, MalformedFilesFailWhole)
{
    // One bad part must fail the whole file, even beside good ones: in "check without shell" rule
    // "b" is complete, and in "variant without shell" the base check is. The last case shows that
    // the number 1 is not taken for true.
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"not json", "{"},
        {"no version", R"({"rules":{}})"},
        {"version not text", R"({"catalogue_version":3,"rules":{}})"},
        {"check without shell",
         R"({"catalogue_version":"1","rules":{"a":{"checks":{"linux":{"interpreter":"zsh"}}},
             "b":{"checks":{"linux":{"interpreter":"zsh","shell":"true"}}}}})"},
        {"variant without shell",
         R"({"catalogue_version":"1","rules":{"a":{"checks":{"linux":{"interpreter":"zsh",
             "shell":"true","by_version":{"12":{"interpreter":"zsh"}}}}}}})"},
        {"legacy not a boolean",
         R"({"catalogue_version":"1","rules":{"a":{"evidence":[{"source":"mca","legacy":1}]}}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = loadPinned(c.bytes);
        const auto* error = std::get_if<CatalogueChecks::LoadError>(&result);
        ASSERT_NE(error, nullptr);
        // The kind proves that the failure came from decoding and not from the digest.
        EXPECT_EQ(error->kind, CatalogueChecks::LoadError::Kind::malformed);
        EXPECT_TRUE(error->description().startsWith(u"catalogue unreadable: "_s));
    }
}

// One catalogue covers the selection rules. The file lists z_rule first, yet a_rule must come out
// first. A rule without a Linux check is neither loaded nor listed as skipped; one whose
// interpreter isn't exactly "zsh" is listed with the reason.
TEST(CatalogueChecks, ReadsThisSystemsChecksInRuleOrderAndListsTheSkipped)
{
    const QByteArray bytes = R"({
      "catalogue_version": "3.2", "legacy_map": {"x": 1}, "extra": [1],
      "rules": {
        "z_rule": {"checks": {"linux": {"interpreter": "zsh", "shell": "print z",
            "by_version": {"12": {"shell": "print twelve"}, "13.4": {"interpreter": "zsh", "shell": "print thirteen"},
                           "abc": {"shell": "print letters"}, "14": {"interpreter": "bash", "shell": "print bash"}}}},
          "evidence": [{"source": "mca", "fact": "old", "legacy": true}, {"source": "other", "fact": "o"},
                       {"source": "mca", "fact": "z_fact"}]},
        "a_rule": {"checks": {"linux": {"interpreter": "zsh", "shell": "print a"}},
          "evidence": [{"source": "other", "fact": "o"}]},
        "macos_only": {"checks": {"macos": {"interpreter": "zsh", "shell": "true"}}},
        "no_checks": {"title": "x"},
        "no_interpreter": {"checks": {"linux": {"shell": "true"}}},
        "capital_zsh": {"checks": {"linux": {"interpreter": "ZSH", "shell": "true"}}}
      }})";
    const CatalogueChecks catalogue = loaded(bytes);
    EXPECT_EQ(catalogue.catalogueVersion, u"3.2"_s);
    // Has to be fatal, as the lines below index both entries.
    ASSERT_EQ(catalogue.checks.size(), 2u);
    // Its evidence has no "mca" source, so the rule's id serves as the fact.
    EXPECT_EQ(catalogue.checks[0], (LiveOSCheck{u"a_rule"_s, u"a_rule"_s, u"print a"_s, {}}));
    const LiveOSCheck& z = catalogue.checks[1];
    EXPECT_EQ(z.ruleID, u"z_rule"_s);
    // The first "mca" entry is marked legacy and the next has another source, so the third
    // supplies the fact.
    EXPECT_EQ(z.fact, u"z_fact"_s);
    // "13.4" is filed under its major version 13, and "12" counts although it names no
    // interpreter. "abc" has no major version and "14" asks for bash, so both are dropped without
    // failing the file.
    EXPECT_EQ(z.byMajorVersion,
              (QMap<int, QString>{{12, u"print twelve"_s}, {13, u"print thirteen"_s}}));
    EXPECT_EQ(z.script(12), u"print twelve"_s);
    // Version 14 lost its variant, so the base script is used, as it is when the version is
    // unknown.
    EXPECT_EQ(z.script(14), u"print z"_s);
    EXPECT_EQ(z.script(std::nullopt), u"print z"_s);
    EXPECT_EQ(catalogue.skipped,
              (QMap<QString, QString>{{u"capital_zsh"_s, u"interpreter ZSH isn't zsh"_s},
                                      {u"no_interpreter"_s, u"interpreter none isn't zsh"_s}}));

    const CatalogueChecks empty = loaded(R"({"catalogue_version":"7","rules":{}})");
    EXPECT_EQ(empty, (CatalogueChecks{u"7"_s, {}, {}}));
}

TEST(CatalogueChecks, ShippedCatalogueMatchesThePinnedDigest)
{
    QFile file(test::sourcePath(u"resources/catalogue.json"_s));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto result =
        CatalogueChecks::load(file.readAll(), QString::fromLatin1(pinnedCatalogueSHA256));
    ASSERT_TRUE(std::holds_alternative<CatalogueChecks>(result));
    EXPECT_FALSE(std::get<CatalogueChecks>(result).checks.empty());
}

// The result is the sign of a against b, or nullopt when either can't be read as a version. Parts
// compare as numbers, so 1.10 is above 1.9. Missing parts count as 0: 2024.05 equals 2024.5 but is
// below 2024.5.1. Empty parts are dropped, which makes "1..2" equal to "1.2" and not to "1.0.2".
TEST(CatalogueChecks, ComparesVersions)
{
    const struct
    {
        const char* a;
        const char* b;
        std::optional<int> expected;
    } cases[] = {
        {"1.10", "1.9", 1},  {"1.2", "1.2.0", 0},           {"2024.05", "2024.5.1", -1},
        {"3.2", "3.10", -1}, {"1.2", "1.2a", std::nullopt}, {"1..2", "1.2", 0},
        {"+1", "1", 0},      {"1. 2", "1.2", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.expected);
    }
}

// The value may be bare or in either kind of quotes, and 24.04 gives 24. No VERSION_ID, a value
// that isn't a number and a missing file all give nullopt.
TEST(CatalogueChecks, ReadsTheMajorVersionOfThisSystem)
{
    test::TempDir dir;
    const struct
    {
        const char* text;
        std::optional<int> expected;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", 12},
        {"VERSION_ID=24.04\n", 24},
        {"VERSION_ID='11'\n", 11},
        {"NAME=x\n", std::nullopt},
        {"VERSION_ID=\"rolling\"\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QFile file(dir.file(u"os-release"_s));
        // The cases reuse one file, so truncating keeps the end of a longer earlier text from
        // remaining.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.text);
        // Closing flushes the text to disk before systemMajorVersion opens the file by name.
        file.close();
        EXPECT_EQ(systemMajorVersion(file.fileName()), c.expected);
    }
    EXPECT_EQ(systemMajorVersion(dir.file(u"missing"_s)), std::nullopt);
}

} // namespace
} // namespace olvane::agent
