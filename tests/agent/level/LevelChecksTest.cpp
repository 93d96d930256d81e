// Tests of the vendor settings and of the readings of gpgv's status lines and the package's
// fields, on the texts those tools write.
#include "LevelFixture.h"
#include "shared/device/DeviceHelpers.h"

namespace olvane::agent::test {
namespace {

TEST(LevelChecks, GpgvStatusLinesMustShowOneGoodValidSignatureAndNothingBad)
{
    // The shape of a run that is accepted: one GOODSIG and one VALIDSIG, beside lines that only
    // inform. Several cases below add to it, so that what they add is the sole cause of the
    // refusal.
    const QString good = u"[GNUPG:] NEWSIG\n[GNUPG:] KEY_CONSIDERED AB 0\n"
                         u"[GNUPG:] GOODSIG 370F Test Vendor <v@example.test>\n"
                         u"[GNUPG:] VALIDSIG 3C24 2026-12-17 1797506051 0 4 0 22 8 00 3C24\n"_s;
    // One bad line outweighs a good signature. An expired key is reported as EXPKEYSIG in place of
    // GOODSIG, so its VALIDSIG isn't enough. Two good signatures are refused for another reason
    // than distrust. A keyword counts only right after the prefix: GOODSIG further along a
    // KEY_CONSIDERED line is just text.
    const struct
    {
        const char* name;
        QString output;
        std::optional<QString> reason;
    } cases[] = {
        {"one good signature", good, std::nullopt},
        {"no status lines", u"gpgv: Good signature from \"Level\"\n"_s,
         u"gpgv doesn't trust its signature"_s},
        {"a good one beside a bad one", good + u"[GNUPG:] BADSIG 11 Mallory\n"_s,
         u"gpgv doesn't trust its signature"_s},
        {"a good one beside one of an unknown key", good + u"[GNUPG:] ERRSIG 22 1 10 00 0 9\n"_s,
         u"gpgv doesn't trust its signature"_s},
        {"an expired key", u"[GNUPG:] EXPKEYSIG 370F Test\n[GNUPG:] VALIDSIG 3C24\n"_s,
         u"gpgv doesn't trust its signature"_s},
        {"two good signatures", good + good, u"unexpected gpgv output"_s},
        {"the words inside a user id do not count",
         u"[GNUPG:] NEWSIG\n[GNUPG:] KEY_CONSIDERED GOODSIG VALIDSIG\n"_s,
         u"gpgv doesn't trust its signature"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(levelSignatureProblem(c.output), c.reason);
    }
}

TEST(LevelChecks, ThePackagesFieldsMustBeTheVendorsForThisComputer)
{
    LevelSettings vendor;
    vendor.maintainer = u"Level Vendor <packages@level.test>"_s;
    const QString fields = u"Package: level\nMaintainer: Level Vendor <packages@level.test>\n"
                           u"Architecture: amd64\n"_s;
    // The architecture all fits every computer, so it passes for arm64. The maintainer is compared
    // as a whole, not by its beginning. In a control file a line that starts with a blank
    // continues the field above it, so the indented Maintainer counts as missing and gives the
    // same reason as a field that isn't there.
    const struct
    {
        const char* name;
        QString output;
        QString architecture;
        std::optional<QString> reason;
    } cases[] = {
        {"the vendor's package", fields, u"amd64"_s, std::nullopt},
        {"built for every architecture", QString(fields).replace(u"amd64"_s, u"all"_s), u"arm64"_s,
         std::nullopt},
        {"built for another architecture", fields, u"arm64"_s, u"built for amd64, not arm64"_s},
        {"a maintainer that only begins like the vendor's",
         QString(fields).replace(u"level.test>"_s, u"level.test.evil>"_s), u"amd64"_s,
         u"made by Level Vendor <packages@level.test.evil>, not Level"_s},
        {"a field missing", u"Package: level\nArchitecture: amd64\n"_s, u"amd64"_s,
         u"unexpected package fields"_s},
        {"a continuation line is no field",
         u"Package: level\n Maintainer: Level Vendor <packages@level.test>\nArchitecture: amd64\n"_s,
         u"amd64"_s, u"unexpected package fields"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(levelPackageProblem(c.output, vendor, c.architecture), c.reason);
    }
}

TEST(LevelChecks, SettingsComeOnlyFromRootsOwnFileAndOnlyInTheirSafeForms)
{
    olvane::test::TempDir dir;
    const QString file = dir.file(u"agent.plist"_s);
    // The entries go in as raw XML, so a caller has to escape them itself, as the maintainer's
    // angle brackets are below.
    const auto plist = [](const QString& entries) {
        return (u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"_s +
                entries + u"</dict></plist>\n"_s)
            .toUtf8();
    };
    const QString full =
        u"<key>LevelDownloadSite</key><string>https://downloads.level.test/</string>"
        u"<key>LevelKeyring</key><string>/etc/olvane/vendor.gpg</string>"
        u"<key>LevelPackage</key><string>level-agent</string>"
        u"<key>LevelMaintainer</key><string>Level Vendor &lt;p@level.test&gt;</string>"
        u"<key>LevelKeyDelivery</key><string>environment</string>"_s;
    ASSERT_TRUE(writeBytes(file, plist(full), 0644));
    // The second argument is a root put before the keyring's path: /etc/olvane/vendor.gpg becomes
    // /r/etc/olvane/vendor.gpg. The download site loses its trailing slash.
    const LevelSettings read = readLevelSettings(file, u"/r"_s);
    EXPECT_EQ(read.downloadSite, std::optional<QUrl>(QUrl(u"https://downloads.level.test"_s)));
    EXPECT_EQ(read.keyring, u"/r/etc/olvane/vendor.gpg"_s);
    EXPECT_EQ(read.package, u"level-agent"_s);
    EXPECT_EQ(read.maintainer, std::optional<QString>(u"Level Vendor <p@level.test>"_s));
    EXPECT_EQ(read.keyDelivery, LevelKeyDelivery::environment);

    // A file others may change gives only the defaults.
    ::chmod(QFile::encodeName(file).constData(), 0666);
    // The default keyring gets the root in front as well, so the expected value has to be built
    // the same way. The loop below starts from this value too.
    LevelSettings defaults;
    defaults.keyring = u"/r"_s + defaults.keyring;
    EXPECT_EQ(readLevelSettings(file, u"/r"_s), defaults);

    // An unsafe or unknown value is not used, and what an install would say of it is kept.
    const struct
    {
        const char* name;
        QString entries;
        // Empty for two different reasons: the named default is accepted, while the package name
        // that looks like an option is dropped for the default without a sentence.
        QStringList refused;
    } unsafe[] = {
        {"plain http",
         u"<key>LevelDownloadSite</key><string>http://downloads.level.test</string>"_s,
         {u"LevelDownloadSite \"http://downloads.level.test\" is refused: Level is downloaded "
          "only from an https address"_s}},
        {"a package name that is an option",
         u"<key>LevelPackage</key><string>--force-all</string>"_s,
         {}},
        {"a relative keyring",
         u"<key>LevelKeyring</key><string>vendor.gpg</string>"_s,
         {u"LevelKeyring \"vendor.gpg\" is refused: it must be an absolute path"_s}},
        {"an unknown key delivery",
         u"<key>LevelKeyDelivery</key><string>argument</string>"_s,
         {u"LevelKeyDelivery \"argument\" is refused: it is \"standard-input\" or "
          "\"environment\""_s}},
        {"the default key delivery named",
         u"<key>LevelKeyDelivery</key><string>standard-input</string>"_s,
         {}},
    };
    for (const auto& c : unsafe) {
        SCOPED_TRACE(c.name);
        // The mode has to be narrowed again after the 0666 above. Otherwise the file would be
        // refused as a whole, and the sentences about single values would never appear.
        ASSERT_TRUE(writeBytes(file, plist(c.entries), 0600));
        // The whole struct is compared, so a refused value has to leave every other setting at its
        // default as well.
        LevelSettings expected = defaults;
        expected.refused = c.refused;
        EXPECT_EQ(readLevelSettings(file, u"/r"_s), expected);
    }
}

TEST_F(LevelFixture, NoPrivateFolderIsMadeInAWorkFolderOthersMayChange)
{
    serveSigned();
    ::chmod(QFile::encodeName(workFolder()).constData(), 0777);
    auto manager = makeManager();
    // The caller gets only the general sentence about a failed install; the exact cause goes to
    // the failure line checked next.
    EXPECT_EQ(drive(manager->install(u"lvl_KEY-12345"_s)),
              std::optional<QString>(LevelFailure::sentence(LevelFailure::Kind::installFailed)));
    EXPECT_TRUE(failureLine().contains(u"Couldn't make a private folder for the download"_s));
    // The refusal comes before anything is made, so there is nothing left behind to remove.
    EXPECT_TRUE(workFolderEmpty());
}

TEST(LevelChecks, TheAppShowsEveryResultSentenceTheAgentReplies)
{
    // The app shows only the result texts it knows; one the agent words differently is dropped.
    const QString sentences[] = {
        LevelManager::kBusy,
        LevelManager::kNotAKey,
        LevelManager::kAlreadyRunning,
        LevelManager::kUninstalled,
        LevelManager::kLeftBehind,
        LevelManager::kNewerInstalled,
        LevelManager::kSoftwareMissing,
        LevelManager::kSetUpFailed,
        LevelManager::kInterruptedFinished,
        LevelManager::kInterruptedRemoved,
        LevelManager::kInterruptedLeft,
        LevelFailure::sentence(LevelFailure::Kind::installFailed),
        LevelFailure::sentence(LevelFailure::Kind::downloadUnverified),
        LevelFailure::sentence(LevelFailure::Kind::uninstallFailed),
        LevelFailure::sentence(LevelFailure::Kind::installedUnverified),
    };
    // A known sentence comes back unchanged. The list above is kept by hand, so a sentence added
    // to the agent is covered only once it is added there too.
    for (const QString& sentence : sentences) {
        EXPECT_EQ(levelResultText(sentence), sentence) << sentence.toStdString();
    }
}

} // namespace
} // namespace olvane::agent::test
