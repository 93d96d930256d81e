// Tests of the shared device helpers, on tables of cases and this computer's own files.
#include "shared/device/DeviceHelpers.h"

#include "tests/support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Checks helpers that turn loose input into a fixed answer: version and result texts of a
// monitoring tool, a version suffix read from a property list, and a yes or no for network error
// codes. The tests share no state. The property list test writes its own files, while its last
// expectations depend on the computer and program that run it.
TEST(DeviceHelpersTest, WordsTheMonitoringToolsVersionsAndResults)
{
    struct VersionCase
    {
        std::optional<QString> text;
        std::optional<QString> expected;
    };
    // Surrounding whitespace is trimmed, but a space or newline left inside rejects the text. The
    // longest accepted version has 32 characters: 32 ones come back unchanged and 33 give nothing.
    // Versions made only of zeros count as no version.
    const VersionCase versions[] = {
        {std::nullopt, std::nullopt},
        {u" 1.2.3\n"_s, u"1.2.3"_s},
        {u"2024.1-beta"_s, u"2024.1-beta"_s},
        {u"0.0"_s, std::nullopt},
        {u"0"_s, std::nullopt},
        {u"-1.0"_s, std::nullopt},
        {u"1 2"_s, std::nullopt},
        {QString(33, u'1'), std::nullopt},
        {QString(32, u'1'), QString(32, u'1')},
        {u"1.0\n2.0"_s, std::nullopt},
    };
    for (const auto& c : versions) {
        EXPECT_EQ(levelVersionText(c.text), c.expected)
            << c.text.value_or(u"<none>"_s).toStdString();
    }
    // A missing and an empty version both give the bare wording, with no trailing space.
    EXPECT_EQ(installedLevelText(std::nullopt), u"Installed Level");
    EXPECT_EQ(installedLevelText(u""_s), u"Installed Level");
    EXPECT_EQ(installedLevelText(u"3.1"_s), u"Installed Level 3.1");

    EXPECT_EQ(knownLevelMessages().size(), 17);
    struct ResultCase
    {
        std::optional<QString> text;
        std::optional<QString> expected;
    };
    // Text outside the known wordings gives nothing, so an arbitrary message is not passed on.
    // After "Installed Level " the rest must be an acceptable version: 4.2.1 is kept, while 0.0
    // and the markup are dropped and the bare wording stays. "Installed Levels" lacks the
    // separating space and is unknown.
    const ResultCase results[] = {
        {std::nullopt, std::nullopt},
        {u"Level is busy. Try again in a minute."_s, u"Level is busy. Try again in a minute."_s},
        {u"Uninstalled Level"_s, u"Uninstalled Level"_s},
        {u"Installed Level"_s, u"Installed Level"_s},
        {u"Installed Level 0.0"_s, u"Installed Level"_s},
        {u"Installed Level 4.2.1"_s, u"Installed Level 4.2.1"_s},
        {u"Installed Level <script>"_s, u"Installed Level"_s},
        {u"Installed Levels"_s, std::nullopt},
        {u"Something went wrong: /etc/shadow"_s, std::nullopt},
    };
    for (const auto& c : results) {
        EXPECT_EQ(levelResultText(c.text), c.expected)
            << c.text.value_or(u"<none>"_s).toStdString();
    }
}

TEST(DeviceHelpersTest, ReadsTheVersionExtraAndNeverAnswersNothing)
{
    test::TempDir dir;
    // Writes a property list that has ProductVersion plus the given entry and returns its path.
    // The QFile closes when the lambda returns, which flushes the text before a helper opens the
    // path.
    auto plist = [&dir](const QString& name, const QString& entry) {
        const QString path = dir.file(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   u"<key>ProductVersion</key><string>14.4</string>%1</dict></plist>\n"_s.arg(entry)
                       .toUtf8());
        return path;
    };
    EXPECT_EQ(macOSVersionExtra(
                  plist(u"a"_s, u"<key>ProductVersionExtra</key><string> (a)\n</string>"_s)),
              u"(a)");
    // Thirty characters are cut to the first 20.
    EXPECT_EQ(macOSVersionExtra(plist(u"b"_s, u"<key>ProductVersionExtra</key><string>"_s +
                                                  QString(30, u'x') + u"</string>"_s)),
              QString(20, u'x'));
    EXPECT_EQ(macOSVersionExtra(plist(u"c"_s, u""_s)), u"");
    // A value that is not a string counts as absent and gives an empty text, as do a missing key
    // and a missing file.
    EXPECT_EQ(
        macOSVersionExtra(plist(u"d"_s, u"<key>ProductVersionExtra</key><integer>3</integer>"_s)),
        u"");
    EXPECT_EQ(macOSVersionExtra(dir.file(u"missing"_s)), u"");
    EXPECT_EQ(macOSVersionExtra(), u"") << "this computer has no such file";
    // The test program runs from no bundle.
    EXPECT_FALSE(appShortVersion());
}

TEST(DeviceHelpersTest, RetriesOnlyPassingNetworkFailures)
{
    // The codes are told apart one by one, not by range: -1006 and -1008 are retried, but -1007
    // between them is not.
    for (int code :
         {-1009, -1005, -1001, -1003, -1004, -1006, -1018, -1020, -1019, -1200, -1011, -1008}) {
        EXPECT_TRUE(isTransientNetworkError(code)) << code;
    }
    // A missing code is not retried either. The fallback to 0 only serves the failure message.
    for (std::optional<int> code : std::initializer_list<std::optional<int>>{
             -999, -1000, -1002, -1007, -1013, -1100, 0, 500, std::nullopt}) {
        EXPECT_FALSE(isTransientNetworkError(code)) << code.value_or(0);
    }
}

} // namespace
} // namespace olvane
