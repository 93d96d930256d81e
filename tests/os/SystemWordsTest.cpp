// Tests of this computer's words: the replacements, the system's name, and a scan of the sources
// for texts that still name the other system.
#include "os/SystemWords.h"

#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

TEST(SystemWords, RephrasesWholeWordsAndLeavesNamesAndKeysAlone)
{
    // Depends on the machine the test runs on, so the one expected text that holds it is put
    // together here, not written out.
    const QString name = SystemWords::systemName();
    // "macOS" has three outcomes by its surroundings: "macOS updates" becomes "system updates",
    // "macOS version" becomes "system version", and elsewhere the system's own name is put in. The
    // last two rows must come back unchanged.
    const struct
    {
        QString designed;
        QString here;
    } cases[] = {
        {u"Restart your Mac to stay up to date."_s, u"Restart your computer to stay up to date."_s},
        {u"This Mac's hardware"_s, u"This computer's hardware"_s},
        {u"Show in menu bar"_s, u"Show in tray"_s},
        {u"Open System Settings, then Wi-Fi."_s, u"Open Settings, then Wi-Fi."_s},
        {u"Open it in Safari or the Finder."_s, u"Open it in your browser or the Files."_s},
        {u"Are macOS updates waiting to install?"_s, u"Are system updates waiting to install?"_s},
        {u"model, chip, memory, macOS version"_s, u"model, chip, memory, system version"_s},
        {u"macOS and updates"_s, name + u" and updates"_s},
        {u"Clears it from the Keychain."_s, u"Clears it from the keyring."_s},
        {u"Set up automatically through Apple Business."_s,
         u"Set up automatically through automated device enrolment."_s},
        {u"Select Turn On next to FileVault."_s, u"Select Turn On next to disk encryption."_s},
        {u"Gatekeeper is enabled; XProtect present"_s,
         u"APT's signature check is enabled; ClamAV present"_s},
        {u"Stealth mode disabled — consider stealth mode"_s,
         u"Dropping unrequested traffic disabled — consider dropping unrequested traffic"_s},
        {u"The file “networkQuality” doesn’t exist."_s,
         u"The file “the speed test” doesn’t exist."_s},
        // Other words that merely hold a designed one, and keys the platform reads.
        {u"Dovie's MacBook, an iMac and Mac15,6"_s, u"Dovie's MacBook, an iMac and Mac15,6"_s},
        {u"macos_version com.apple.finder olvane_system_settings"_s,
         u"macos_version com.apple.finder olvane_system_settings"_s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemWords::rephrase(c.designed), c.here) << c.designed.toStdString();
        // Ties the two functions together: firstDesigned finds a word exactly when rephrase
        // changes the text. The source scan below relies on this, as it detects with one and
        // suggests with the other.
        EXPECT_EQ(SystemWords::firstDesigned(c.designed).has_value(), c.designed != c.here)
            << c.designed.toStdString();
    }
}

TEST(SystemWords, NamesTheSystemFromOsRelease)
{
    const struct
    {
        const char* name;
        QString etc;
        QString usrLib;
        QString expected;
    } cases[] = {
        {"etc's file", u"ID=debian\nNAME=\"Debian GNU/Linux\"\n"_s, u"NAME=Other\n"_s,
         u"Debian GNU/Linux"_s},
        {"the vendor's file without etc's", QString(), u"NAME='Ubuntu'\n"_s, u"Ubuntu"_s},
        {"a file without a name", u"ID=arch\n"_s, QString(), u"Linux"_s},
        {"an empty name", u"NAME=\"\"\n"_s, QString(), u"Linux"_s},
        {"no file", QString(), QString(), u"Linux"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, so an os-release written for one cannot be found by the next.
        test::TempDir root;
        for (const auto& [folder, text] :
             {std::pair{u"/etc"_s, c.etc}, {u"/usr/lib"_s, c.usrLib}}) {
            // Empty text means that the file is not made at all. The rows therefore cover missing
            // files, not empty ones.
            if (text.isEmpty()) {
                continue;
            }
            ASSERT_TRUE(QDir().mkpath(root.path() + folder));
            // Local to the loop body, so it is closed and its text written out before
            // systemNameUnder reads it.
            QFile file(root.path() + folder + u"/os-release"_s);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text.toUtf8());
        }
        EXPECT_EQ(SystemWords::systemNameUnder(root.path()), c.expected);
    }
}

struct Literal
{
    // As it stands in the source: escapes such as \n are kept as a backslash and a letter, not
    // decoded.
    QString text;
    // Where the first piece starts; pieces joined on later do not change it.
    int line = 0;
    /// The source just before the literal, for telling a log line.
    QString before;
};

/// The string literals of a C++ source outside comments; literals that follow each other with
/// only blanks between are joined, as the compiler joins them.
QList<Literal> literalsOf(const QString& source)
{
    QList<Literal> found;
    // The index just past the closing quote of the latest literal, or -1 before the first.
    qsizetype lastEnd = -1;
    int line = 1;
    const qsizetype n = source.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = source[i];
        if (c == u'\n') {
            ++line;
        } else if (c == u'/' && i + 1 < n && source[i + 1] == u'/') {
            // Stops on the line break and then steps back one, so that the loop's own ++i lands on
            // the break and it is counted.
            while (i < n && source[i] != u'\n') {
                ++i;
            }
            --i;
        } else if (c == u'/' && i + 1 < n && source[i + 1] == u'*') {
            const qsizetype end = source.indexOf(u"*/"_s, i + 2);
            const qsizetype stop = end < 0 ? n : end + 2;
            // The jump passes over line breaks the main loop will not see, so they are added here.
            line += static_cast<int>(source.mid(i, stop - i).count(u'\n'));
            // One short of the end, since the loop adds one before it looks at the next character.
            i = stop - 1;
        } else if (c == u'\'') {
            // A character literal: skip it whole, so '"' opens nothing. A digit separator
            // (1'000) is followed by a digit and closes nothing either.
            if (i > 0 && source[i - 1].isDigit()) {
                // Only the quote mark is passed over: for 1'000, scanning goes on at the digits.
                continue;
            }
            for (++i; i < n && source[i] != u'\''; ++i) {
                // Skips the escaped character as well, so that '\'' does not end at its second
                // quote mark.
                if (source[i] == u'\\') {
                    ++i;
                }
            }
        } else if (c == u'"') {
            QString text;
            const int startLine = line;
            const qsizetype start = i;
            // A raw string has no escapes and ends only at its own delimiter, so it needs a search
            // of its own.
            if (i > 0 && source[i - 1] == u'R') {
                const qsizetype open = source.indexOf(u'(', i);
                // For R"x(text)x" the part between the quote and the parenthesis is x, which makes
                // the closing mark )x" and lets the text hold quotes.
                const QString close = u")"_s + source.mid(i + 1, open - i - 1) + u"\""_s;
                const qsizetype end = source.indexOf(close, open);
                text = source.mid(open + 1, end - open - 1);
                line += static_cast<int>(text.count(u'\n'));
                i = end + close.size() - 1;
            } else {
                for (++i; i < n && source[i] != u'"'; ++i) {
                    // Takes the backslash and the character after it together, so that \" does not
                    // end the literal.
                    if (source[i] == u'\\' && i + 1 < n) {
                        text += source[i];
                        ++i;
                    }
                    text += source[i];
                }
            }
            static const QRegularExpression joiner(u"^(?:_s)?\\s*(?:u8|u|U|L)?R?$"_s);
            // The source between two literals, with the first one's suffix and the second one's
            // prefix. A line break and u match the joiner; "_s + u" does not, because of the plus,
            // and neither does a comment.
            const QString between = lastEnd < 0 ? QString() : source.mid(lastEnd, start - lastEnd);
            if (!found.isEmpty() && lastEnd >= 0 && joiner.match(between).hasMatch()) {
                // Only the text grows: the line and the source before it remain those of the first
                // piece.
                found.last().text += text;
            } else {
                // Keeps up to 160 characters ahead of the literal. Near the start of a file there
                // are fewer, so both the position and the length are limited.
                found.append({text, startLine,
                              source.mid(std::max<qsizetype>(0, start - 160),
                                         std::min<qsizetype>(start, 160))});
            }
            lastEnd = i + 1;
        }
    }
    return found;
}

TEST(SystemWords, FindsLiteralsAcrossCommentsRawStringsAndJoins)
{
    // The outer delimiter x is needed because the sample itself holds )" inside. The quotes in the
    // two comments and in '"' must yield nothing, and the break inside the block comment must
    // still count for the line numbers below.
    const QString source = uR"x(// "this Mac" in a comment
/* "a Mac" in a block
   comment */ const char c = '"'; int k = 1'000;
QString a = u"Restart your "
            u"Mac"_s + u"now"_s;
auto r = uR"(raw "Safari")"_s;)x"_s;
    const QList<Literal> literals = literalsOf(source);
    ASSERT_EQ(literals.size(), 3);
    EXPECT_EQ(literals[0].text, u"Restart your Mac");
    EXPECT_EQ(literals[0].line, 4);
    EXPECT_EQ(literals[1].text, u"now");
    EXPECT_EQ(literals[2].text, u"raw \"Safari\"");
    EXPECT_EQ(literals[2].line, 6);
}

/// Texts that may name the other system, reviewed one by one: what they name is not this computer.
struct Allowed
{
    // Relative to the source root and with forward slashes, the form in which the scan passes its
    // paths. A file that is moved or renamed loses its exemption until this is changed.
    const char* file;
    // Exempts only this word in the file; an empty one exempts every word there.
    const char* word;
    // For whoever reads the table; allowed() does not look at it.
    const char* why;
};
constexpr Allowed kAllowed[] = {
    {"app/admin/FleetItem.cpp", "macOS", "the fleet's label for a Mac's system"},
    {"app/platform/CompanyRecords.cpp", "Mac", "the kind of another device in the company"},
    {"app/probes/MockCapabilities.h", "", "the demonstration doubles describe a Mac"},
    {"app/diagnostics/redaction/RedactorRules.cpp", "Mac", "finds the names of people's devices"},
    {"os/state/StateParsers.cpp", "", "reads the other system's tool outputs"},
    {"agent/survey/SurveyReaders.cpp", "", "reads the other system's tool outputs"},
    {"os/ToolTable.h", "networkQuality", "the documented tool's path, absent here"},
};

bool allowed(const QString& file, const SystemWord& word)
{
    for (const Allowed& entry : kAllowed) {
        // The first character being the terminator means an empty word, which matches whatever was
        // found.
        if (file == QLatin1String(entry.file) &&
            (*entry.word == 0 || word.designed == QLatin1String(entry.word))) {
            return true;
        }
    }
    return false;
}

TEST(SystemWords, NoTextOfTheProgramsNamesTheOtherSystem)
{
    // Log lines are the system's own and are kept as they stand; people see the others.
    static const QRegularExpression logCall(
        u"(?:[lL]og\\w*(?:\\(\\))?|logger)\\s*\\.\\s*(?:debug|info|notice|warning|error|fault)"
        u"\\s*\\([^;]*$"_s);
    // Collected over all folders and checked once at the end, so a single run shows every text to
    // be changed.
    QStringList findings;
    for (const QString& folder : {u"app"_s, u"agent"_s, u"shared"_s, u"os"_s}) {
        QDirIterator files(test::sourcePath(folder), {u"*.cpp"_s, u"*.h"_s}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            const QString relative = QDir(test::sourcePath(QString())).relativeFilePath(path);
            // The file of SystemWords itself is passed over whole, whatever words it holds.
            if (relative == u"os/SystemWords.cpp") {
                continue;
            }
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            for (const Literal& literal : literalsOf(QString::fromUtf8(file.readAll()))) {
                // Only the first word found is looked at, so a literal gives at most one finding.
                const auto word = SystemWords::firstDesigned(literal.text);
                // The log pattern must reach from the call to the end of `before` without a
                // semicolon, so the literal lies in the same statement as the call. A log call in
                // an earlier statement does not exempt it.
                if (!word || allowed(relative, *word) || logCall.match(literal.before).hasMatch()) {
                    continue;
                }
                // Reads as file, line, the text, the word at fault and the rephrased text, which
                // can serve as the replacement.
                findings << relative + u":"_s + QString::number(literal.line) + u": \""_s +
                                literal.text + u"\" says \""_s + word->designed.toString() +
                                u"\"; here: \""_s + SystemWords::rephrase(literal.text) + u"\""_s;
            }
        }
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(u'\n').toStdString();
}

} // namespace
} // namespace olvane
