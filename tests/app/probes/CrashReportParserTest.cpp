// Tests of CrashReportParser on captured reports, the JSON and text forms' rules, and file reads.
#include "app/probes/CrashReportParser.h"

#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

using namespace Qt::StringLiterals;
using Json = nlohmann::json;

namespace olvane {
namespace {

/// The sample text of a captured report: what follows the fixture's "# " header.
QString sample(const QString& name)
{
    const QByteArray bytes = test::fixture(u"crash/"_s + name);
    const QByteArray marker = "# ----- sample text begins on the next line -----\n";
    const qsizetype at = bytes.indexOf(marker);
    // A missing marker is a non-fatal EXPECT because gtest's ASSERT macros need a function that
    // returns void. The search text includes its own line feed, so the sample starts at the first
    // character of the report.
    EXPECT_GE(at, 0) << "no sample marker in " << name.toStdString();
    return QString::fromUtf8(bytes.mid(at + marker.size()));
}

/// A JSON report: the header on one line, then the body.
QString ips(const Json& header, const Json& body)
{
    // The compact dump() puts the header on one line, since line breaks inside strings are
    // escaped. The body is indented over several lines, so the first line feed is what separates
    // the two.
    return QString::fromStdString(header.dump() + "\n" + body.dump(2));
}

// Builds one entry of usedImages. An empty path or an absent optional leaves the key out
// altogether, while a blank string such as " " is written as it is, so tests can tell "no name"
// from "blank name".
Json image(const std::string& path, std::optional<std::string> bundle = std::nullopt,
           std::optional<std::string> name = std::nullopt)
{
    Json entry = Json::object();
    if (!path.empty()) {
        entry["path"] = path;
    }
    if (bundle) {
        entry["CFBundleIdentifier"] = *bundle;
    }
    if (name) {
        entry["name"] = *name;
    }
    return entry;
}

// Builds one stack frame. imageIndex is a position in the body's usedImages list and may be out of
// range on purpose, such as -1. The offset is the same everywhere, as no expected result depends
// on it.
Json frame(int imageIndex, std::optional<std::string> symbol = std::nullopt)
{
    Json entry = {{"imageIndex", imageIndex}, {"imageOffset", 1234}};
    if (symbol) {
        entry["symbol"] = *symbol;
    }
    return entry;
}

// The shared header that tests copy and then alter. Its bug_type, the text "309", is accepted; the
// header test shows that the text "288" makes the parser return nothing.
const Json kHeader = {{"app_name", "Mail"},
                      {"app_version", "16.0"},
                      {"os_version", "macOS 14.5 (23F79)"},
                      {"bug_type", "309"}};

/// Mail crashing in a plug-in from the user's Library: three system frames, a plug-in frame,
/// then the app's own code. Images: the app, two system libraries, an Apple framework, the
/// plug-in and a framework inside the app's bundle.
Json mailBody(int fifthFrameImage)
{
    // The argument picks the image of the "scan" frame by its position in usedImages: 4 is the
    // Spam plug-in, 5 the framework inside Mail.app. Keep the image order, or these indexes and
    // those in the frames point elsewhere. In the nested braces, nlohmann::json turns a list of
    // pairs that start with a string into an object and other lists into arrays, hence three
    // braces before "frames": array, object, pair.
    return {{"procName", "Mail"},
            {"procPath", "/Applications/Mail.app/Contents/MacOS/Mail"},
            {"faultingThread", 0},
            {"exception", {{"type", "EXC_BAD_ACCESS"}, {"signal", "SIGSEGV"}}},
            {"usedImages",
             {image("/Applications/Mail.app/Contents/MacOS/Mail", std::nullopt, "Mail"),
              image("/usr/lib/system/libsystem_kernel.dylib"),
              image("/usr/lib/system/libsystem_c.dylib"),
              image("/System/Library/Frameworks/AppKit.framework/Versions/C/AppKit",
                    "com.apple.AppKit"),
              image("/Users/me/Library/Mail/Bundles/Spam.mailbundle/Contents/MacOS/Spam",
                    "com.example.spam"),
              image("/Applications/Mail.app/Contents/Frameworks/Own.framework/Own")}},
            {"threads",
             {{{"frames",
                {frame(1, "__pthread_kill"), frame(2, "abort"), frame(3, "-[NSApplication run]"),
                 frame(1, "mach_msg"), frame(fifthFrameImage, "scan"), frame(0, "main")}}}}}};
}

// Builds a body with a single thread, number 0, marked as the faulting one; the frames and images
// come from the caller. Passing {} for the frames stores a JSON null, not an empty array.
Json oneFrameBody(Json frames, Json images)
{
    return {{"threads", {{{"frames", std::move(frames)}}}},
            {"faultingThread", 0},
            {"usedImages", std::move(images)}};
}

// Starts an expected result with just the app name. Fields a test does not set keep their
// defaults, and whole summaries are compared, so an expectation also states what the parser must
// leave out.
CrashReportSummary summary(QString app)
{
    CrashReportSummary s;
    s.app = std::move(app);
    return s;
}

// One input and its result; std::nullopt means that the parser must reject the text.
struct Case
{
    const char* name;
    QString text;
    std::optional<CrashReportSummary> expected;
};

// Uses EXPECT so that one failing case does not hide those after it; the trace adds the case's
// name to the failure message.
void expectCases(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CrashReportParser::parse(c.text), c.expected);
    }
}

TEST(CrashReportParserTest, readsCapturedReports)
{
    // No suspect or foreign image is set here, so the test also requires that the app's own frames
    // blame nobody.
    auto legacy = summary(u"CrashingAndHangingTest"_s);
    legacy.appVersion = u"0"_s;
    legacy.osVersion = u"Mac OS X 10.15 (19A546d)"_s;
    legacy.exceptionType = u"EXC_BAD_ACCESS (SIGSEGV)"_s;
    // Unsymbolicated frames of the app's own executable; the executable's folder is the app.
    legacy.topFrames = {u"CrashingAndHangingTest"_s, u"CrashingAndHangingTest"_s};

    auto multiTarget = summary(u"CrashingInAnotherTargetTest"_s);
    multiTarget.osVersion = u"macOS 12.4 (21F79)"_s;
    multiTarget.exceptionType = u"EXC_BAD_INSTRUCTION (SIGILL)"_s;
    // The framework sits beside the executable, so it is the app's own code: no suspect.
    multiTarget.topFrames = {u"AnotherTarget"_s, u"CrashingInAnotherTargetTest"_s};

    auto singleTarget = summary(u"CrashingTest"_s);
    singleTarget.osVersion = u"macOS 12.4 (21F79)"_s;
    singleTarget.exceptionType = u"EXC_BAD_ACCESS (SIGSEGV)"_s;
    singleTarget.topFrames = {u"CrashingTest"_s, u"CrashingTest"_s};

    auto singleTargetText = singleTarget;
    singleTargetText.appVersion = u"???"_s;

    // This sample and the next are truncated. Their header fields must still be read, with no
    // frames, images or suspect reported.
    auto ruby = summary(u"ruby"_s);
    ruby.appVersion = u"???"_s;
    ruby.osVersion = u"macOS 13.1 (22C65)"_s;
    ruby.exceptionType = u"EXC_BAD_ACCESS (SIGABRT)"_s;

    auto tcc = summary(u"xxx"_s);
    tcc.appVersion = u"1.0.0 (1.0.0)"_s;
    tcc.osVersion = u"macOS 13.6.3 (22G436)"_s;
    tcc.exceptionType = u"EXC_CRASH (SIGABRT)"_s;

    // The .NET runtime outside the app's folder aborted: the same answer from both forms.
    auto dotnet = summary(u"TrashMailPanda"_s);
    dotnet.osVersion = u"macOS 15.5 (24F74)"_s;
    dotnet.exceptionType = u"EXC_CRASH (SIGABRT)"_s;
    // The three frames come from one library, which is repeated in topFrames but listed once in
    // thirdPartyImages.
    dotnet.topFrames = {u"libcoreclr.dylib: PROCAbort"_s, u"libcoreclr.dylib: TerminateProcess"_s,
                        u"libcoreclr.dylib: SfiNext"_s};
    dotnet.thirdPartyImages = {u"libcoreclr.dylib"_s, u"libhostfxr.dylib"_s,
                               u"libhostpolicy.dylib"_s};
    dotnet.suspectImage = u"libcoreclr.dylib"_s;
    auto dotnetText = dotnet;
    dotnetText.appVersion = u"???"_s;

    const struct
    {
        const char* file;
        CrashReportSummary expected;
    } cases[] = {
        {"macos1015-legacy-crash-segv.txt", legacy},
        {"macos12-ips-x86-segv-multi-target.txt", multiTarget},
        {"macos12-ips-x86-segv-single-target.txt", singleTarget},
        {"macos12-text-crash-from-ips-x86-segv.txt", singleTargetText},
        {"macos13-translated-report-ruby-arm64-named-threads-truncated.txt", ruby},
        {"macos13-translated-report-tcc-privacy-termination-truncated.txt", tcc},
        {"macos15-ips-arm64-sigabrt-dotnet.txt", dotnet},
        {"macos15-crash-dialog-translated-plus-full-report-arm64-sigabrt.txt", dotnetText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(CrashReportParser::parse(sample(QString::fromUtf8(c.file))), c.expected);
    }
}

TEST(CrashReportParserTest, jsonFormHeaderAndBody)
{
    // The process name differs from the header's "Mail", so a result shows which of the two the
    // parser used.
    const Json body = {{"procName", "mail-proc"}, {"faultingThread", 0}};
    auto mail = summary(u"Mail"_s);
    mail.appVersion = u"16.0"_s;
    mail.osVersion = u"macOS 14.5 (23F79)"_s;

    Json trailingBlank = kHeader;
    trailingBlank["app_name"] = "Mail ";
    Json otherType = kHeader;
    otherType["bug_type"] = "288";
    // A number in bug_type is not compared with the accepted text. The report parses as if the
    // type were fine, unlike the text "288" above.
    Json numericType = kHeader;
    numericType["bug_type"] = 309;
    Json nameOnly = kHeader;
    nameOnly.erase("app_name");
    nameOnly["name"] = "Mail";
    // Blank strings count as missing: both header names are skipped and the body's procName is
    // used instead.
    Json blankNames = kHeader;
    blankNames["app_name"] = "  ";
    blankNames["name"] = "";
    Json noNames = kHeader;
    noNames.erase("app_name");
    // One version is empty and the other is a number. Neither is converted or reported, so the
    // expected summary holds the name alone.
    Json emptyVersions = {{"app_name", "Mail"}, {"app_version", ""}, {"os_version", 14}};

    auto fromProcess = mail;
    fromProcess.app = u"mail-proc"_s;
    const Json bodyWithoutName = {{"faultingThread", 0}};

    // The two cases without a body differ by the line feed: one text ends with the header, the
    // other has a line feed with nothing after it. In "header not an object" the first line is an
    // object followed by stray text, so the line as a whole is not valid JSON.
    expectCases({
        {"trailing blank trimmed", ips(trailingBlank, body), mail},
        {"another report type", ips(otherType, body), std::nullopt},
        {"a numeric report type does not stop parsing", ips(numericType, body), mail},
        {"name when there is no app_name", ips(nameOnly, body), mail},
        {"blank names fall back to the process name", ips(blankNames, body), fromProcess},
        {"no usable name", ips(noNames, bodyWithoutName), std::nullopt},
        {"empty and non-text versions are absent", ips(emptyVersions, body), summary(u"Mail"_s)},
        {"header line alone", QString::fromStdString(kHeader.dump()), std::nullopt},
        {"nothing after the line feed", QString::fromStdString(kHeader.dump() + "\n"),
         std::nullopt},
        {"body not JSON", QString::fromStdString(kHeader.dump() + "\n{\"threads\": ["),
         std::nullopt},
        {"body not an object", QString::fromStdString(kHeader.dump() + "\n[1, 2]"), std::nullopt},
        {"header not an object", u"{\"a\": 1} trailing\n{}"_s, std::nullopt},
        {"blank lines before the header", u"\n\n  \t"_s + ips(kHeader, body), mail},
    });
}

TEST(CrashReportParserTest, jsonFormExceptionAndCrashedThread)
{
    // The body holds nothing but the exception, so the outcome depends on that object alone.
    const auto withException = [](Json exception) {
        return ips({{"app_name", "A"}}, {{"exception", std::move(exception)}});
    };
    auto segv = summary(u"A"_s);
    segv.exceptionType = u"EXC_BAD_ACCESS (SIGSEGV)"_s;
    auto typeOnly = summary(u"A"_s);
    typeOnly.exceptionType = u"EXC_CRASH"_s;

    // Thread 1 is marked triggered; faultingThread points past the three threads.
    const Json threeThreads = {
        {"faultingThread", 7},
        {"usedImages", {image("/opt/x/libA.dylib"), image("/opt/x/libB.dylib")}},
        {"threads",
         {{{"frames", {frame(0, "zero")}}},
          {{"triggered", true}, {"frames", {frame(1, "one")}}},
          {{"triggered", true}, {"frames", {frame(0, "two")}}}}}};
    // Index 7 is out of range for three threads, so the parser looks for a triggered one. Threads
    // 1 and 2 both qualify and the first wins, giving frame "one" in image 1, libB. The suspect
    // libB is expected ahead of libA, although usedImages lists libA first.
    auto triggered = summary(u"A"_s);
    triggered.topFrames = {u"libB.dylib: one"_s};
    triggered.suspectImage = u"libB.dylib"_s;
    triggered.thirdPartyImages = {u"libB.dylib"_s, u"libA.dylib"_s};

    // The text "true" and the number 1 do not count as triggered. With no crashed thread there are
    // no frames and no suspect, and the foreign images keep the order of usedImages.
    Json notTriggered = threeThreads;
    notTriggered["threads"][1]["triggered"] = "true";
    notTriggered["threads"][2]["triggered"] = 1;
    auto noThread = summary(u"A"_s);
    noThread.thirdPartyImages = {u"libA.dylib"_s, u"libB.dylib"_s};

    expectCases({
        {"type and signal", withException({{"type", "EXC_BAD_ACCESS"}, {"signal", "SIGSEGV"}}),
         segv},
        {"type alone", withException({{"type", "EXC_CRASH"}, {"signal", " "}}), typeOnly},
        {"a signal without a type", withException({{"type", ""}, {"signal", "SIGSEGV"}}),
         summary(u"A"_s)},
        {"faulting thread out of range, triggered thread used",
         ips({{"app_name", "A"}}, threeThreads), triggered},
        {"triggered must be a JSON true", ips({{"app_name", "A"}}, notTriggered), noThread},
    });
}

TEST(CrashReportParserTest, jsonFormPrefersForeignFramesAndNamesTheSuspect)
{
    auto plugin = summary(u"Mail"_s);
    plugin.appVersion = u"16.0"_s;
    plugin.osVersion = u"macOS 14.5 (23F79)"_s;
    plugin.exceptionType = u"EXC_BAD_ACCESS (SIGSEGV)"_s;
    // Of the six frames, the four in system libraries and AppKit are dropped because others exist.
    // What remains is the plug-in's frame and the app's own, in stack order.
    plugin.topFrames = {u"Spam: scan"_s, u"Mail: main"_s};
    plugin.suspectImage = u"Spam"_s;
    plugin.thirdPartyImages = {u"Spam"_s};

    // The crashing code is the app's own framework: no suspect, and the app's images are not
    // foreign, but the loaded plug-in still is.
    auto ownCode = plugin;
    // Image 5 lies under /Applications/Mail.app, the bundle that holds procPath, so its frame is
    // listed but is not blamed. thirdPartyImages stays as copied, with Spam in it.
    ownCode.topFrames = {u"Own: scan"_s, u"Mail: main"_s};
    ownCode.suspectImage.reset();

    expectCases({
        {"plug-in under the user's Library", ips(kHeader, mailBody(4)), plugin},
        {"frame inside the app bundle", ips(kHeader, mailBody(5)), ownCode},
    });
}

TEST(CrashReportParserTest, jsonFormImagesAndFrameNames)
{
    const Json header = {{"app_name", "A"}};
    // Only system frames: every frame is listed, one without a usable image as "?".
    const Json systemOnly =
        oneFrameBody({frame(-1, "lost"), frame(5), frame(0, "  "), frame(0, "write")},
                     {image("/usr/lib/libz.dylib")});
    // Traced frame by frame: index -1 gives "?: lost", index 5 has neither image nor symbol and
    // gives "?", and a blank symbol leaves the image name alone. The fourth frame, "write", is cut
    // off by the limit of three.
    auto question = summary(u"A"_s);
    question.topFrames = {u"?: lost"_s, u"?"_s, u"libz.dylib"_s};

    // No path: system without a bundle identifier, foreign with a non-Apple one.
    const Json noPaths =
        oneFrameBody({frame(0, "a"), frame(1, "b")},
                     {image("", std::nullopt, "Bare"), image("", "com.vendor.kit", "Kit")});
    // "Bare" has neither path nor identifier and is taken as a system image, so its frame "a" is
    // dropped in favour of "b" from Kit.
    auto vendor = summary(u"A"_s);
    vendor.topFrames = {u"Kit: b"_s};
    vendor.suspectImage = u"Kit"_s;
    vendor.thirdPartyImages = {u"Kit"_s};

    // Names fall back from "name" to the file name to the bundle identifier; duplicates go.
    const Json fallbacks = oneFrameBody(
        {}, {image("/opt/a/libOne.dylib", std::nullopt, " "), image("", "com.vendor.two"),
             image("/opt/b/libOne.dylib"), image("/opt/c/Four"), image("/opt/d/Five")});
    // The blank name of the first image gives way to its file name, and the second has just an
    // identifier. The third repeats libOne.dylib and is skipped without using up a place, so
    // "Four" still fits within the limit of three and "Five" does not.
    auto names = summary(u"A"_s);
    names.thirdPartyImages = {u"libOne.dylib"_s, u"com.vendor.two"_s, u"Four"_s};

    // An images list with one non-object entry is no list at all.
    const Json badImages = oneFrameBody({frame(0, "x")}, {image("/opt/a/libA.dylib"), 7});
    // The number 7 spoils the whole list, so even the valid libA entry is lost: the frame's image
    // becomes "?" and no foreign image is reported.
    auto noImages = summary(u"A"_s);
    noImages.topFrames = {u"?: x"_s};

    expectCases({
        {"frames without images", ips(header, systemOnly), question},
        {"images without paths", ips(header, noPaths), vendor},
        {"image name fallbacks and duplicates", ips(header, fallbacks), names},
        {"images list with a non-object", ips(header, badImages), noImages},
    });
}

TEST(CrashReportParserTest, capsTextsAtEightyCharacters)
{
    // The ellipsis counts towards the limit: 100 characters become 79 plus one, which is 80 again.
    const QString eighty(80, u'a');
    const QString hundred(100, u'b');
    // 80 user-perceived characters of two UTF-16 units each stay whole.
    QString accented;
    // The text is 160 UTF-16 units long but 80 characters to a reader. A cap that counted units
    // would cut it in half.
    for (int i = 0; i < 80; ++i) {
        accented += u"e\u0301"_s;
    }
    const struct
    {
        const char* name;
        QString app;
        QString expected;
    } cases[] = {
        {"exactly 80", eighty, eighty},
        {"100 becomes 79 and an ellipsis", hundred, QString(79, u'b') + QChar(0x2026)},
        {"counted in grapheme clusters", accented, accented},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same name goes through both forms, which must apply the same cap. In the text form
        // the process ID in brackets is removed before the length counts.
        const auto json =
            CrashReportParser::parse(ips({{"app_name", c.app.toStdString()}}, Json::object()));
        const auto text = CrashReportParser::parse(u"Process: "_s + c.app + u" [12]"_s);
        // Both results are dereferenced below, so a failed parse must end the test here.
        ASSERT_TRUE(json && text);
        EXPECT_EQ(json->app, c.expected);
        EXPECT_EQ(text->app, c.expected);
    }
}

TEST(CrashReportParserTest, longRunsOfBlanksTakeLinearTime)
{
    // Each used to cost time quadratic in the run: 1 MB took seconds.
    const QString blanks(2 * 1024 * 1024, u' ');
    struct LongCase
    {
        const char* name;
        QString text;
    };
    // The "x" after the blanks keeps them inside the value, so trimming the end of the line cannot
    // remove the run and the parser has to scan it.
    const LongCase cases[] = {
        {"blanks inside the process name", u"Process: Mail"_s + blanks + u"x [12]\n"_s},
        {"blanks inside a frame",
         u"Process: Mail\nThread 0 Crashed\n0   Mail   0x1000 main"_s + blanks + u"x\n"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer timer;
        timer.start();
        const auto parsed = CrashReportParser::parse(c.text);
        // Linear takes well under a second alone; quadratic took tens of seconds here.
        EXPECT_LT(timer.elapsed(), 10000);
        ASSERT_TRUE(parsed.has_value());
        // Just the start is compared, because the first case's name contains the run of blanks and
        // is longer than the cap.
        EXPECT_TRUE(parsed->app.startsWith(u"Mail"_s));
    }
}

TEST(CrashReportParserTest, textForm)
{
    // Version appears twice, and the first line wins: the expected value is "16.0 (3774)".
    const QString header = u"Process:               Mail [4242]\n"
                           "Path:                  /Applications/Mail.app/Contents/MacOS/Mail\n"
                           "OS Version:            macOS 14.5 (23F79)\n"
                           "Version:               16.0 (3774)\n"
                           "Exception Type:        EXC_BAD_ACCESS (SIGSEGV)\n"
                           "Version:               later lines do not count\n\n"_s;
    // Frame 1 has an address plus an offset where the symbol would be, so it is expected as the
    // image name alone; frame 2 has a real symbol and gets "image: symbol".
    const QString thread =
        u"Thread 0 Crashed:: Dispatch queue: com.apple.main-thread\n"
        "0   libsystem_kernel.dylib        \t0x00007ff80acb85a2 __pthread_kill + 10\n"
        "1   com.example.spam              \t0x0000000101000000 0x101000000 + 4096\n"
        "2   com.example.spam              \t0x0000000101000100 spam_scan + 20\n"
        "3   Mail                          \t0x0000000100001000 main + 1\n\n"_s;
    const QString images =
        u"Binary Images:\n"
        "       0x100000000 -        0x100ffffff +Mail (16.0) <UUID> "
        "/Applications/Mail.app/Contents/MacOS/Mail\n"
        "       0x101000000 -        0x101ffffff +com.example.spam (1.2) <UUID> "
        "/Users/me/Library/Mail/Bundles/Spam.mailbundle/Contents/MacOS/Spam\n"
        "    0x7ff80acb0000 -     0x7ff80acdffff  libsystem_kernel.dylib (10002.1) <UUID> "
        "/usr/lib/system/libsystem_kernel.dylib\n"
        "       0x102000000 -        0x102ffffff +com.example.helper (2) <UUID> "
        "/Library/Application Support/Helper/Helper.dylib\n"
        "\n"
        "       0x103000000 -        0x103ffffff +com.example.late (3) <UUID> /opt/late/Late.dylib\n"_s;

    auto mail = summary(u"Mail"_s);
    mail.appVersion = u"16.0 (3774)"_s;
    mail.osVersion = u"macOS 14.5 (23F79)"_s;
    mail.exceptionType = u"EXC_BAD_ACCESS (SIGSEGV)"_s;
    // Frames keep the image name printed in the thread, here the identifier. The suspect and the
    // foreign images are named after the file in the path from Binary Images, hence "Spam" and not
    // "com.example.spam".
    mail.topFrames = {u"com.example.spam"_s, u"com.example.spam: spam_scan"_s, u"Mail: main"_s};
    mail.suspectImage = u"Spam"_s;
    // The section ends at the blank line, so the image after it is never read.
    mail.thirdPartyImages = {u"Spam"_s, u"Helper.dylib"_s};

    auto headerOnly = summary(u"Mail"_s);
    headerOnly.appVersion = mail.appVersion;
    headerOnly.osVersion = mail.osVersion;
    headerOnly.exceptionType = mail.exceptionType;

    // Without the images section the frames are unchanged, but the parser names neither a suspect
    // nor any foreign image.
    auto noSuspect = headerOnly;
    noSuspect.topFrames = mail.topFrames;

    // The line "not a frame" ends the thread. If reading went on, the frame in "Foreign" would be
    // preferred to the system ones and the result would change. The heading also lacks its usual
    // colon and must still be recognised.
    const QString systemThread =
        u"Thread 3 Crashed\n"
        "0   libsystem_kernel.dylib  0x00007ff80acb85a2 __pthread_kill + 10\n"
        "1   dyld                    0x00007ff80acb85a2 start + 1\n"
        "2   libdyld.dylib           0x00007ff80acb85a2 0x7ff80acb0000\n"
        "not a frame\n"
        "3   Foreign                 0x00007ff80acb85a2 never + 1\n"_s;
    auto systemFrames = summary(u"Mail"_s);
    systemFrames.topFrames = {u"libsystem_kernel.dylib: __pthread_kill"_s, u"dyld: start"_s,
                              u"libdyld.dylib"_s};

    // The first Process line decides, even when it is empty: the "Process: Mail" after it is not
    // used as a fallback. A value made of a process ID alone leaves no name either, and the whole
    // report is rejected.
    expectCases({
        {"full report", header + thread + images, mail},
        {"no thread or images", header, headerOnly},
        {"no Binary Images section", header + thread, noSuspect},
        {"only system frames are listed as they are", u"Process: Mail\n"_s + systemThread,
         systemFrames},
        {"CR line ends", u"Process:\tMail [1]\rVersion: 2\r"_s,
         [] {
             auto s = summary(u"Mail"_s);
             s.appVersion = u"2"_s;
             return s;
         }()},
        {"empty Process value", u"Process:   \nProcess: Mail\n"_s, std::nullopt},
        {"only a process ID", u"Process: [12]\n"_s, std::nullopt},
        {"no Process line", u"Path: /x\nVersion: 1\n"_s, std::nullopt},
        {"Process not at the line start", u" Process: Mail\n"_s, std::nullopt},
        {"empty text", QString(), std::nullopt},
        {"blank text", u" \n\t"_s, std::nullopt},
    });
}

// gtest creates a new fixture object for each test, so every test writes into its own m_dir and
// file names cannot clash between tests.
class CrashReportFileTest : public ::testing::Test
{
protected:
    QString write(const QString& name, const QByteArray& bytes)
    {
        // The QFile is local, so it is flushed and closed on return and the caller's parser sees
        // the complete bytes.
        const QString path = m_dir.file(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }

    /// A text report padded with one long line to exactly `size` bytes.
    static QByteArray reportOfSize(qsizetype size)
    {
        // The two header lines take 28 bytes, so the size must be at least that. For 4,194,304 the
        // padding is 4,194,276 bytes.
        QByteArray bytes = "Process: Big [7]\nVersion: 1\n";
        bytes.append(QByteArray(size - bytes.size(), 'x'));
        return bytes;
    }

    test::TempDir m_dir;
};

TEST_F(CrashReportFileTest, readsReportsUpToFourMebibytes)
{
    // The limit is inclusive: 4 × 1024 × 1024 = 4,194,304 bytes are still read.
    const auto atLimit =
        CrashReportParser::parseFile(write(u"limit.crash"_s, reportOfSize(4'194'304)));
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->app, u"Big"_s);
    EXPECT_EQ(atLimit->appVersion, u"1"_s);

    // One byte more gives nothing, though the same lines stand at the start: a file that is too
    // large is refused, not cut to the limit.
    EXPECT_FALSE(CrashReportParser::parseFile(write(u"over.crash"_s, reportOfSize(4'194'305))));
}

TEST_F(CrashReportFileTest, failuresGiveNothing)
{
    // Both byte strings begin with a valid Process line, so nothing but the encoding can make them
    // fail. C3 needs a continuation byte and 28 is not one; E2 82 is a three-byte UTF-8 sequence
    // missing its last byte.
    QByteArray invalid = "Process: Bad\n";
    invalid.append("\xC3\x28", 2);
    QByteArray truncated = "Process: Bad\n\xE2\x82";

    EXPECT_FALSE(CrashReportParser::parseFile(m_dir.file(u"missing.ips"_s)));
    // A directory is passed as if it were a report.
    EXPECT_FALSE(CrashReportParser::parseFile(m_dir.path()));
    EXPECT_FALSE(CrashReportParser::parseFile(write(u"invalid.crash"_s, invalid)));
    EXPECT_FALSE(CrashReportParser::parseFile(write(u"truncated.crash"_s, truncated)));
    EXPECT_FALSE(CrashReportParser::parseFile(write(u"notes.txt"_s, "just notes\n")));

    // A captured report written to disk must parse, which shows that the failures above do not
    // come from the file reading itself.
    const auto fromFile = CrashReportParser::parseFile(
        write(u"dotnet.ips"_s, sample(u"macos15-ips-arm64-sigabrt-dotnet.txt"_s).toUtf8()));
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->suspectImage, u"libcoreclr.dylib"_s);
}

TEST_F(CrashReportFileTest, firstFileThatParsesWinsAndLinksAreNotFollowed)
{
    // The link's target is a valid report, so a parser that followed links would answer "Real"
    // from the first entry.
    const QString real = write(u"Real-2025-01-01-000000.crash"_s, "Process: Real [1]\n");
    const QString link = m_dir.file(u"Linked-2025-01-02-000000.crash"_s);
    ASSERT_TRUE(QFile::link(real, link));
    const QString notes = write(u"notes.crash"_s, "just notes\n");
    const QString later = write(u"Later-2025-01-03-000000.crash"_s, "Process: Later [2]\n");

    // The link is skipped and the notes do not parse, so the third entry wins. The order of the
    // list decides: "Real" would parse as well but comes after it.
    const auto found = CrashReportParser::parseFirstFile({link, notes, later, real});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->app, u"Later"_s);
    // With no file left that parses, or with an empty list, the result is empty.
    EXPECT_FALSE(CrashReportParser::parseFirstFile({link, notes}));
    EXPECT_FALSE(CrashReportParser::parseFirstFile({}));
}

} // namespace
} // namespace olvane
