// Tests of the bundle records: the manifest document, its decoding, and the stored-name rules.
#include "app/bundles/BundleRecords.h"

#include "app/bundles/BundleNames.h"

#include <gtest/gtest.h>

#include <functional>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Checks the manifest text against a literal, decodes it again, and feeds awkward names to the
// naming code. The manifest tests start from sampleManifest and change their own copy, so a
// failure points at the changed part. The naming tests depend on the order of their calls: a
// BundleNames remembers what it handed out in each folder, and an expected name follows from the
// takes before it. The last test turns bundle error cases into general Error values and back.
BundleManifest sampleManifest()
{
    BundleManifest manifest;
    manifest.recipe = u"adobe.photoshop"_s;
    // The 750 ms are there to be lost: the document must say 09:30:00Z, so the fraction is dropped
    // and not rounded up to 09:30:01.
    manifest.createdAt = QDateTime(QDate(2025, 3, 1), QTime(9, 30, 0, 750), Qt::UTC);
    manifest.files = {
        {u"ps_uxp_logs/app.log"_s, u"ps_uxp_logs"_s, 12,
         u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_s, false},
        {u"unified_log/unified-log.txt"_s, u"unified_log"_s, 4096,
         u"fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210"_s, true},
    };
    // Given with ipv4 first, while the document must list email first, so the order in the text
    // comes from sorting.
    manifest.redactions = {{u"ipv4"_s, 1}, {u"email"_s, 2}};
    manifest.unifiedLog = u"collected"_s;
    manifest.skipped = {u"cc_install_log:agent"_s, u"ps_crash_reports:budget"_s};
    return manifest;
}

TEST(BundleManifestTest, DocumentIsSortedPrettyWithEscapedSlashesAndWholeSeconds)
{
    const auto document = manifestDocument(sampleManifest());
    ASSERT_TRUE(document.ok());
    // In a raw string the backslash of \/ is a real character, so the escaped slashes are part of
    // the comparison. The expected text also ends at the closing brace, without a line feed.
    const QByteArray expected = R"({
  "createdAt" : "2025-03-01T09:30:00Z",
  "files" : [
    {
      "bytes" : 12,
      "name" : "ps_uxp_logs\/app.log",
      "sha256" : "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
      "source" : "ps_uxp_logs",
      "truncated" : false
    },
    {
      "bytes" : 4096,
      "name" : "unified_log\/unified-log.txt",
      "sha256" : "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210",
      "source" : "unified_log",
      "truncated" : true
    }
  ],
  "recipe" : "adobe.photoshop",
  "redactions" : {
    "email" : 2,
    "ipv4" : 1
  },
  "schema" : "olvane.bundle\/1",
  "skipped" : [
    "cc_install_log:agent",
    "ps_crash_reports:budget"
  ],
  "unifiedLog" : "collected"
})";
    EXPECT_EQ(*document, expected);

    // Empty collections stay present, as an empty object and an empty array.
    BundleManifest empty = sampleManifest();
    empty.redactions.clear();
    empty.skipped.clear();
    const QByteArray emptyText = manifestDocument(empty).value();
    EXPECT_TRUE(emptyText.contains("\"redactions\" : {}")) << emptyText.constData();
    EXPECT_TRUE(emptyText.contains("\"skipped\" : []")) << emptyText.constData();
}

TEST(BundleManifestTest, DecodesItsOwnDocumentAndRequiresEveryKey)
{
    const BundleManifest manifest = sampleManifest();
    const auto parsed = nlohmann::json::parse(manifestDocument(manifest).value().toStdString());
    const auto decoded = bundleManifestFromJson(parsed);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message.toStdString();
    BundleManifest expected = manifest;
    // The decoded time has whole seconds only. Compared with the sample's 750 ms, the equality
    // below would fail although the decoding is right.
    expected.createdAt = QDateTime(QDate(2025, 3, 1), QTime(9, 30, 0), Qt::UTC);
    EXPECT_EQ(*decoded, expected);

    for (const char* key :
         {"schema", "recipe", "createdAt", "files", "redactions", "unifiedLog", "skipped"}) {
        SCOPED_TRACE(key);
        // A fresh copy each round leaves exactly one key missing. Erasing from a shared object
        // would let later rounds fail because of an earlier key.
        nlohmann::json missing = parsed;
        missing.erase(key);
        EXPECT_FALSE(bundleManifestFromJson(missing).ok());
    }
    for (const char* key : {"name", "source", "bytes", "sha256", "truncated"}) {
        SCOPED_TRACE(key);
        nlohmann::json missing = parsed;
        // Only the first of the two file entries loses its key, so one incomplete entry must be
        // enough to refuse the whole manifest.
        missing["files"][0].erase(key);
        EXPECT_FALSE(bundleManifestFromJson(missing).ok());
    }
    // The schema key has to be present, as the first loop shows, but its value is not compared: a
    // document marked olvane.bundle/9 still decodes.
    nlohmann::json otherSchema = parsed;
    otherSchema["schema"] = "olvane.bundle/9";
    EXPECT_TRUE(bundleManifestFromJson(otherSchema).ok());
}

TEST(BundleManifestTest, WritesOnlyTextThatReadsBackTheSame)
{
    // A high surrogate followed by a plain letter has no valid UTF-8 form. Converting it would put
    // U+FFFD in its place and the text would read back changed, so the manifest must be refused.
    // It is built from a QChar because a string literal cannot hold a lone surrogate.
    const QString lone = QString(QChar(0xD800)) + u"a"_s;
    // A pair, a text that is only U+FEFF or starts with it (no byte order mark here), and NUL.
    const QString kept[] = {u"\U0001F600a"_s, u"\uFEFF"_s, u"\uFEFFapp.log"_s, u"app\uFEFF.log"_s,
                            QString(QChar(0)) + u"x"_s};
    // Each case puts the given text in one place of the manifest, once as a key of redactions and
    // otherwise as a value, so a check left out for a single field shows under that case's name.
    struct Case
    {
        const char* name;
        std::function<void(BundleManifest&, const QString&)> put;
    };
    const Case cases[] = {
        {"recipe", [](BundleManifest& m, const QString& t) { m.recipe = t; }},
        {"file name", [](BundleManifest& m, const QString& t) { m.files[0].name = t; }},
        {"file source", [](BundleManifest& m, const QString& t) { m.files[1].source = t; }},
        {"redaction kind", [](BundleManifest& m, const QString& t) { m.redactions[t] = 3; }},
        {"skipped entry", [](BundleManifest& m, const QString& t) { m.skipped.append(t); }},
        {"unified log", [](BundleManifest& m, const QString& t) { m.unifiedLog = t; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BundleManifest refused = sampleManifest();
        c.put(refused, lone);
        const auto none = manifestDocument(refused);
        ASSERT_FALSE(none.ok());
        EXPECT_EQ(none.error().code, u"malformedManifest"_s);

        for (const QString& text : kept) {
            SCOPED_TRACE(text.toStdString());
            BundleManifest written = sampleManifest();
            // Takes off the sample's 750 ms before writing. Otherwise the final comparison would
            // fail on the time and say nothing about the text.
            written.createdAt = written.createdAt.addMSecs(-written.createdAt.time().msec());
            c.put(written, text);
            const auto document = manifestDocument(written);
            ASSERT_TRUE(document.ok());
            const auto decoded =
                bundleManifestFromJson(nlohmann::json::parse(document.value().toStdString()));
            ASSERT_TRUE(decoded.ok());
            EXPECT_EQ(*decoded, written);
        }
    }
}

TEST(BundleNamesTest, SafeNames)
{
    // Leading dots go and separators become underscores, so ../x ends as _x. A name with nothing
    // left, such as three dots or an empty one, falls back to file. Dots inside a name stay, as in
    // a..b.
    const struct
    {
        QString given;
        QString stored;
    } cases[] = {
        {u"../x"_s, u"_x"_s},   {u".hidden"_s, u"hidden"_s}, {u"a:b/c"_s, u"a_b_c"_s},
        {u"..."_s, u"file"_s},  {u""_s, u"file"_s},          {u"app.log"_s, u"app.log"_s},
        {u"a..b"_s, u"a..b"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        EXPECT_EQ(safeBundleFileName(c.given), c.stored);
    }
}

TEST(BundleNamesTest, RepeatedNamesGetPrefixesPerFolderWhateverTheirCase)
{
    BundleNames names;
    EXPECT_EQ(names.take(u"logs"_s, u"app.log"_s), u"app.log"_s);
    EXPECT_EQ(names.take(u"logs"_s, u"app.log"_s), u"1-app.log"_s);
    // The prefix is repeated while the result is still taken: app.log and 1-app.log both exist by
    // now, so the third take gets 1-1-app.log.
    EXPECT_EQ(names.take(u"logs"_s, u"app.log"_s), u"1-1-app.log"_s);
    EXPECT_EQ(names.take(u"other"_s, u"app.log"_s), u"app.log"_s);
    // One name in another case, or another normalisation, would replace the first file on a
    // case-insensitive file system.
    EXPECT_EQ(names.take(u"logs"_s, u"APP.log"_s), u"1-1-1-APP.log"_s);
    EXPECT_EQ(names.take(u"other"_s, u"caf\u00e9"_s), u"caf\u00e9"_s);
    // Only the comparison ignores case and normalisation. The name handed out keeps the spelling
    // it was given, here e followed by a combining accent.
    EXPECT_EQ(names.take(u"other"_s, u"cafe\u0301"_s), u"1-cafe\u0301"_s);
    // Folder names are compared without case too: Other shares its taken names with other, where
    // app.log already exists.
    EXPECT_EQ(names.take(u"Other"_s, u"App.log"_s), u"1-App.log"_s);
}

TEST(BundleNamesTest, ManyTakesOfOneNameCountOnPastTheRepeatedPrefixes)
{
    BundleNames names;
    // A name given as it is stored elsewhere in the sequence takes its place there.
    EXPECT_EQ(names.take(u"logs"_s, u"1-1-app.log"_s), u"1-1-app.log"_s);
    QStringList taken;
    // Switching between the two spellings makes every take collide with those before it, since
    // both count as one name.
    for (int i = 0; i < 4000; ++i) {
        taken.append(names.take(u"logs"_s, i % 2 ? u"APP.log"_s : u"app.log"_s));
    }
    EXPECT_EQ(taken[0], u"app.log"_s);
    EXPECT_EQ(taken[1], u"1-APP.log"_s);
    EXPECT_EQ(taken[2], u"1-1-1-app.log"_s) << "the round given directly is skipped";
    // From index 2 on, the round is the index plus one, because the directly given 1-1-app.log
    // used up round 2. Index 15 is therefore round 16, the last with repeated prefixes, and index
    // 16 starts the numbered form with 17-.
    EXPECT_EQ(taken[15], u"1-"_s.repeated(16) + u"APP.log"_s);
    EXPECT_EQ(taken[16], u"17-app.log"_s);
    EXPECT_EQ(taken[3999], u"4000-APP.log"_s);
    EXPECT_EQ(QSet<QString>(taken.begin(), taken.end()).size(), taken.size());
}

TEST(BundleNamesTest, OverLongNamesAreCutToFitAndStayUnique)
{
    BundleNames names;
    const QString longStem = u"\u00e9"_s.repeated(200); // 400 bytes in UTF-8
    const QString first = names.take(u"logs"_s, longStem + u".log"_s);
    EXPECT_LE(first.toUtf8().size(), BundleNames::kMaxNameBytes);
    EXPECT_TRUE(first.endsWith(u".log"_s));
    EXPECT_TRUE(first.startsWith(u"\u00e9\u00e9"_s));

    QSet<QString> seen{first};
    for (int i = 0; i < 40; ++i) {
        // The prefix has to fit within the same byte limit, so a repeated long name must be cut
        // again with room for it. Cutting first and adding the prefix afterwards could exceed the
        // limit.
        const QString next = names.take(u"logs"_s, longStem + u".log"_s);
        EXPECT_LE(next.toUtf8().size(), BundleNames::kMaxNameBytes);
        EXPECT_TRUE(next.endsWith(u".log"_s));
        EXPECT_FALSE(seen.contains(next)) << next.toStdString();
        seen.insert(next);
    }
    // A name of one long extension-like part is cut as a whole, never inside a surrogate pair.
    const QString emoji = u"\U0001F600"_s.repeated(100);
    const QString cut = BundleNames::fitted(u"x."_s + emoji);
    EXPECT_LE(cut.toUtf8().size(), BundleNames::kMaxNameBytes);
    EXPECT_FALSE(cut.back().isHighSurrogate());
    EXPECT_EQ(BundleNames::folderName(u"../up"_s), u"_up"_s);
    EXPECT_EQ(BundleNames::folderName(u"ps_logs"_s), u"ps_logs"_s);
    // The literal keeps its length, so the NUL is a real character in the middle of the string and
    // must become an underscore.
    EXPECT_EQ(BundleNames::fitted(u"a\0b"_s), u"a_b"_s);
}

TEST(BundleErrorTest, CasesRoundTripThroughErrors)
{
    for (const BundleError error :
         {BundleError::unknownRecipe, BundleError::nothingToCollect, BundleError::zipFailed}) {
        EXPECT_EQ(bundleErrorOf(bundleError(error)), error);
    }
    // An Error with a code from elsewhere must give no bundle case, so callers can tell the two
    // kinds apart.
    EXPECT_FALSE(bundleErrorOf(Error{u"fileSystem"_s, u"disk full"_s}));
}

} // namespace
} // namespace olvane
