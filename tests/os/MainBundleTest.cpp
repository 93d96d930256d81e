// Tests of the main bundle: where it is found and how its Info.plist is read.
#include "os/MainBundle.h"

#include "os/PropertyList.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Tests the two halves of MainBundle: reading strings from property list files, and finding the
// bundle around the running program. For the second, the test program copies itself into a bundle
// folder, starts the copy through a link and checks what the copy prints. The printing is done by
// a test of its own, MainBundleChild, which skips itself unless the parent has set an environment
// variable. The sample text here serves both halves.
const QByteArray kXmlInfo = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>net.example.bundle</string>
	<key>CFBundleVersion</key>
	<integer>7</integer>
</dict>
</plist>
)";

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Comparing the count catches a short write, which would otherwise look like a parsing fault
    // later.
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray binaryPlist(const QByteArray& xml)
{
    plist_t root = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    // The length is given because binary data may hold NUL bytes. The constructor copies, so the
    // buffer from libplist and the node tree can both be freed afterwards.
    QByteArray result(bytes, qsizetype(length));
    std::free(bytes);
    plist_free(root);
    return result;
}

TEST(MainBundle, ReadsStringsFromXmlAndBinaryInfoFiles)
{
    test::TempDir dir;
    writeFile(dir.file(u"xml.plist"_s), kXmlInfo);
    writeFile(dir.file(u"binary.plist"_s), binaryPlist(kXmlInfo));
    // Both files hold the same content, so the answers must be the same whichever format is found
    // on disk.
    for (const QString& name : {u"xml.plist"_s, u"binary.plist"_s}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = dir.file(name);
        EXPECT_EQ(MainBundle::readInfoString(path, u"CFBundleIdentifier"_s),
                  u"net.example.bundle"_s);
        EXPECT_EQ(MainBundle::readInfoString(path, u"CFBundleVersion"_s), std::nullopt)
            << "a number is not a string";
        EXPECT_EQ(MainBundle::readInfoString(path, u"Missing"_s), std::nullopt);
    }
}

TEST(MainBundle, GivesNothingForUnreadableOrForeignFiles)
{
    test::TempDir dir;
    writeFile(dir.file(u"garbage.plist"_s), "not a property list");
    // A valid property list that holds the key's text only as an array element: with no dictionary
    // at the root there is nothing to look up.
    writeFile(dir.file(u"array.plist"_s), R"(<?xml version="1.0"?><plist version="1.0"><array>
<string>CFBundleIdentifier</string></array></plist>)");
    for (const QString& name : {u"garbage.plist"_s, u"array.plist"_s, u"absent.plist"_s}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(MainBundle::readInfoString(dir.file(name), u"CFBundleIdentifier"_s),
                  std::nullopt);
    }
}

TEST(MainBundle, ATextHoldingANulIsLeftOutRatherThanCut)
{
    // libplist's own copy of such a text aborts the process; cut at the NUL it would say less.
    test::TempDir dir;
    const QString path = dir.file(u"nul.plist"_s);
    // The NUL is added as a single character between two literals, since a literal holding it
    // would be cut there when converted to a QByteArray.
    writeFile(path, QByteArray(R"(<?xml version="1.0"?><plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>net.example.bundle</string>
<key>SUFeedURL</key><string>https://updates.example.com/feed)") +
                        '\0' + "/elsewhere</string></dict></plist>");
    EXPECT_EQ(MainBundle::readInfoString(path, u"SUFeedURL"_s), std::nullopt);
    EXPECT_EQ(MainBundle::readInfoString(path, u"CFBundleIdentifier"_s), u"net.example.bundle"_s);
    // Reading one string loses only the affected key, and the identifier beside it is still found.
    // Reading the whole dictionary gives nothing at all, so a caller cannot take a partial one for
    // complete.
    EXPECT_EQ(MainBundle::readStringDictionary(path), std::nullopt);
    const auto refused = PropertyList::readStringDictionary(path);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, u"the value of SUFeedURL holds a NUL character"_s);
}

TEST(MainBundle, OutsideABundleThereIsNone)
{
    // The test program lives in the build tree, not in a ".app" folder.
    EXPECT_EQ(MainBundle::path(), std::nullopt);
    EXPECT_EQ(MainBundle::identifier(), std::nullopt);
}

// Runs in the copy of this program placed inside a bundle by the test below.
TEST(MainBundleChild, PrintsWhatItFinds)
{
    if (qEnvironmentVariableIsEmpty("OLVANE_BUNDLE_CHILD")) {
        GTEST_SKIP() << "runs only inside the bundle copy";
    }
    // The parent test searches for exactly these lines among the other output of the test program,
    // so the wording here and the texts expected there must change together. A dash stands for no
    // value.
    std::printf("path=%s\nidentifier=%s\n", qPrintable(MainBundle::path().value_or(u"-"_s)),
                qPrintable(MainBundle::identifier().value_or(u"-"_s)));
}

struct BundleCase
{
    const char* name;
    QString bundleFolder;
    bool expectBundle;
};

TEST(MainBundle, FindsTheBundleThreeLevelsAboveTheResolvedProgram)
{
    const BundleCase cases[] = {
        {"app bundle", u"Example.app"_s, true},
        {"folder not named .app", u"Example"_s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // The copy reports its resolved path, so the expected one has to be resolved too in case
        // the temporary folder is reached through a link.
        const QString bundle = QDir(dir.path()).canonicalPath() + u'/' + c.bundleFolder;
        ASSERT_TRUE(QDir().mkpath(bundle + u"/Contents/MacOS"_s));
        // The file is written in both cases, so the folder's name alone decides whether a bundle
        // is found.
        writeFile(bundle + u"/Contents/Info.plist"_s, kXmlInfo);
        // Three levels up from the program, past MacOS and Contents, is the bundle folder.
        const QString program = bundle + u"/Contents/MacOS/tests_os"_s;
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), program));
        // Started through a link outside the bundle: the bundle is found from the resolved path.
        const QString link = dir.file(u"launcher"_s);
        ASSERT_TRUE(QFile::link(program, link));

        QProcess child;
        auto environment = QProcessEnvironment::systemEnvironment();
        // Added to the inherited environment rather than replacing it, so the copy starts under
        // the same conditions as this program.
        environment.insert(u"OLVANE_BUNDLE_CHILD"_s, u"1"_s);
        child.setProcessEnvironment(environment);
        // The filter lets the copy run the printing test only; without it the copy would run this
        // test again and start further copies.
        child.start(link, {u"--gtest_filter=MainBundleChild.*"_s});
        // Also false when the copy could not be started or takes longer than a minute.
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        ASSERT_EQ(child.exitCode(), 0) << output.toStdString();
        if (c.expectBundle) {
            EXPECT_TRUE(output.contains(u"path="_s + bundle + u'\n')) << output.toStdString();
            EXPECT_TRUE(output.contains(u"identifier=net.example.bundle\n"_s));
        } else {
            EXPECT_TRUE(output.contains(u"path=-\nidentifier=-\n"_s)) << output.toStdString();
        }
    }
}

} // namespace
} // namespace olvane
