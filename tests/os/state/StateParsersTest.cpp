// The state readers' parsers on recorded tool outputs, this computer's sources and the edge cases
// of each rule.
#include "os/state/StateParsers.h"

#include "os/state/MachineReadings.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Takes a name relative to the state/ fixtures and decodes the recorded output as UTF-8.
QString sample(const QString& name)
{
    return QString::fromUtf8(test::fixture(u"state/"_s + name));
}

TEST(StateParsersTest, DiskEncryptionIsOnOnlyOnAPositiveAnswer)
{
    struct Case
    {
        const char* name;
        QString text;
        bool on;
    };
    // The sentence must fill its line: text on a following line does no harm, as while encrypting,
    // but a clause after "On" turns the answer to off. Anything unknown counts as off, so an error
    // is never shown as protection.
    const Case cases[] = {
        {"recorded on", sample(u"fdesetup-status-on.txt"_s), true},
        {"recorded off", sample(u"fdesetup-status-off-and-isactive.txt"_s), false},
        {"off beside other readings", sample(u"fdesetup-off-with-autologin-and-screenlock.txt"_s),
         false},
        {"on while encrypting", u"FileVault is On.\nEncryption in progress: 12 %\n"_s, true},
        // The looser "on without off" rule took these for on.
        {"decrypting", u"Decryption in progress: Percent completed = 47\n"_s, false},
        {"error text", u"Error: unable to connect to the FileVault service\n"_s, false},
        {"on inside a longer sentence", u"FileVault is On, but the key is missing.\n"_s, false},
        {"empty", QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fileVaultStatusOn(c.text), c.on);
    }
    // The profiler's text has two labels that count, each behind an indent. The value must be the
    // whole rest of the line, so "Yes, pending restart" is not a yes.
    EXPECT_TRUE(fileVaultProfilerOn(u"    FileVault: On\n"_s));
    EXPECT_TRUE(fileVaultProfilerOn(u"      Encrypted: Yes\n"_s));
    EXPECT_FALSE(fileVaultProfilerOn(u"      Encrypted: Yes, pending restart\n"_s));
    EXPECT_FALSE(fileVaultProfilerOn(u"    FileVault: Off (turning on)\n"_s));
}

TEST(StateParsersTest, IdleTimeGivesTheScreenLock)
{
    struct Case
    {
        const char* name;
        QString text;
        ScreenLockSettings expected;
    };
    // Seconds become whole minutes by dropping the remainder, but never less than one: 59 gives 1,
    // 959 / 60 gives 15 and 960 gives 16. Zero, negative, fractional, overflowing and missing
    // values all give the default settings, which stand for no lock.
    const Case cases[] = {
        {"59 s", u"59\n"_s, {true, 1}},
        {"60 s", u"60"_s, {true, 1}},
        {"959 s", u"959"_s, {true, 15}},
        {"960 s", u"960"_s, {true, 16}},
        {"recorded 300", sample(u"defaults-currenthost-screensaver-idletime-300.txt"_s), {true, 5}},
        {"recorded never", sample(u"defaults-currenthost-screensaver-idletime-0-never.txt"_s), {}},
        {"recorded absent", sample(u"defaults-currenthost-screensaver-idletime-absent.txt"_s), {}},
        {"negative", u"-5"_s, {}},
        {"fraction", u"300.5"_s, {}},
        {"plus sign", u"+120"_s, {true, 2}},
        {"overflow", u"99999999999999999999999"_s, {}},
        {"empty", QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(screenLockFromIdleTime(c.text), c.expected);
    }
}

TEST(StateParsersTest, DesktopSettingsGiveTheScreenLock)
{
    // gsettings prints some integers with their type in front, so "uint32 300" and a bare "0" must
    // both be read. Zero is a real value here and differs from no value, which error texts and
    // words give.
    EXPECT_EQ(gsettingsInteger(u"uint32 300\n"_s), 300);
    EXPECT_EQ(gsettingsInteger(u"0"_s), 0);
    EXPECT_EQ(gsettingsInteger(u"uint32 lots"_s), std::nullopt);
    EXPECT_EQ(gsettingsInteger(u"No such key \u201Cidle-delay\u201D"_s), std::nullopt);
    EXPECT_EQ(gsettingsBoolean(u"true\n"_s), true);
    EXPECT_EQ(gsettingsBoolean(u"false"_s), false);
    EXPECT_EQ(gsettingsBoolean(u"yes"_s), std::nullopt);

    // A lock needs a delay above zero and locking known to be on. The delay follows the same
    // minute rule as the idle time, so 30 s gives 1.
    EXPECT_EQ(screenLockFromDesktop(300, true), (ScreenLockSettings{true, 5}));
    EXPECT_EQ(screenLockFromDesktop(30, true), (ScreenLockSettings{true, 1}));
    // The screen blanks but does not lock, or never blanks: no lock either way.
    EXPECT_EQ(screenLockFromDesktop(300, false), ScreenLockSettings{});
    EXPECT_EQ(screenLockFromDesktop(0, true), ScreenLockSettings{});
    // An unknown setting on either side counts as no lock rather than being guessed.
    EXPECT_EQ(screenLockFromDesktop(300, std::nullopt), ScreenLockSettings{});
    EXPECT_EQ(screenLockFromDesktop(std::nullopt, true), ScreenLockSettings{});
}

TEST(StateParsersTest, GuestSettingOfTheDisplayManager)
{
    struct Case
    {
        const char* name;
        QString text;
        std::optional<bool> allowed;
    };
    // There are three outcomes: allowed, refused, and nothing said. The last valid setting in a
    // seat section wins even across sections, so false for seat0 overrides true for all seats.
    // Comments, other sections and words that are no boolean leave the question open.
    const Case cases[] = {
        {"seat on", u"[Seat:*]\nallow-guest=true\n"_s, true},
        {"older section", u"[SeatDefaults]\nallow-guest = false\n"_s, false},
        {"last one counts", u"[Seat:*]\nallow-guest=true\n[Seat:seat0]\nallow-guest=false\n"_s,
         false},
        {"outside a seat", u"[LightDM]\nallow-guest=true\n"_s, std::nullopt},
        {"commented out", u"[Seat:*]\n#allow-guest=true\n"_s, std::nullopt},
        {"not a boolean", u"[Seat:*]\nallow-guest=maybe\n"_s, std::nullopt},
        {"empty", QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lightdmAllowGuest(c.text), c.allowed);
    }
    // The value must be exactly 1 once the line end is gone; "11" shows that a match on the first
    // character is not enough.
    EXPECT_TRUE(guestEnabledFromDefaults(u"1\n"_s));
    EXPECT_FALSE(guestEnabledFromDefaults(u"0"_s));
    EXPECT_FALSE(guestEnabledFromDefaults(u"11"_s));
}

TEST(StateParsersTest, AdministratorsOfAGroupListing)
{
    // The label and root are left out, and the double blank before bob must not produce an empty
    // name.
    EXPECT_EQ(adminMembersFromGroupListing(u"GroupMembership: root alice  bob\n"_s),
              (QStringList{u"alice"_s, u"bob"_s}));
    EXPECT_EQ(adminMembersFromGroupListing(sample(u"dscl-read-admin-groupmembership.txt"_s)),
              QStringList{u"alexanderjones"_s});
    // A missing key or group is an error text, read as names as the rule does: the caller
    // reads the group database here, so this only shows the rule keeps its word.
    EXPECT_EQ(adminMembersFromGroupListing(u"GroupMembership: root\n"_s), QStringList());
    EXPECT_EQ(adminMembersFromGroupListing(QString()), QStringList());
}

TEST(StateParsersTest, AssessmentAndStealthTexts)
{
    EXPECT_TRUE(gatekeeperEnabledFromStatus(sample(u"spctl-status-assessments-enabled.txt"_s)));
    EXPECT_FALSE(gatekeeperEnabledFromStatus(u"assessments disabled\n"_s));
    EXPECT_FALSE(stealthModeOn(sample(u"socketfilterfw-getstealthmode-off-macos15.txt"_s)));
    EXPECT_TRUE(stealthModeOn(u"Firewall stealth mode is on\n"_s));
    EXPECT_TRUE(stealthModeOn(u"Stealth mode enabled\n"_s));
    // This error text contains both "Stealth" and "Enable", so a loose search for those words
    // would report the mode as on.
    EXPECT_FALSE(
        stealthModeOn(u"ALF: Error, kStealthEnableKey does not return the correct type."_s));
}

TEST(StateParsersTest, SoftwareUpdateListings)
{
    // An entry keeps its "Label: " prefix but loses the list mark in front, and the title lines
    // are not entries of their own.
    EXPECT_EQ(parsePendingUpdates(sample(u"softwareupdate-l-catalina-label-title-format.txt"_s)),
              (QStringList{u"Label: Command Line Tools for Xcode-11.2"_s,
                           u"Label: Command Line Tools for Xcode-11.3"_s}));
    // Tool noise from the error stream is mixed into this recording and must not become an update.
    EXPECT_EQ(parsePendingUpdates(sample(u"softwareupdate-l-with-stderr-xtype-noise-line.txt"_s)),
              QStringList{u"Label: Safari17.3.1VenturaAuto-17.3.1"_s});
    EXPECT_EQ(
        parsePendingUpdates(sample(u"softwareupdate-l-ventura-minor-and-major-available.txt"_s))
            ->size(),
        3);
    // An empty list means the tool answered that there is nothing to install. It has to stay
    // distinct from the missing value that an unreadable answer gives below, because the summary
    // words the two differently.
    EXPECT_EQ(parsePendingUpdates(sample(u"softwareupdate-list-no-new-software-zsh.txt"_s)),
              QStringList());
    EXPECT_EQ(parsePendingUpdates(u"Software Update found the following new or updated "
                                  u"software:\n   * Label: macOS 15.2-24C101\n   Title: x\n"_s),
              QStringList{u"Label: macOS 15.2-24C101"_s});
    EXPECT_EQ(parsePendingUpdates(u"Can't connect to the update server\n"_s), std::nullopt);

    // The three states give three texts: no answer, nothing pending, and the names. Two names are
    // below the limit, so nothing is cut here.
    EXPECT_EQ(pendingUpdatesSummary(std::nullopt), u"Couldn't check this: apt didn't answer."_s);
    EXPECT_EQ(pendingUpdatesSummary(QStringList()), u"System is up to date"_s);
    EXPECT_EQ(pendingUpdatesSummary(QStringList{u"a 1"_s, u"b 2"_s}),
              u"Pending updates: a 1, b 2"_s);
}

TEST(StateParsersTest, OnlySecurityUpdatesCountAndALongListIsCut)
{
    // apt's listing on this computer: 137 upgradable packages, some of them from the security
    // archive alone, some from it and the point release.
    const QString listing = sample(u"apt-list-upgradable-with-security.txt"_s);
    // Both parsers read the same text, so the counts can be compared: 105 of the 137 packages come
    // from the security archive and the other 32 are left out of the second list.
    const std::optional<QStringList> all = parseAptUpgradable(listing);
    const std::optional<QStringList> security = parseAptSecurityUpgradable(listing);
    ASSERT_TRUE(all && security);
    EXPECT_EQ(all->size(), 137);
    EXPECT_EQ(security->size(), 105);
    EXPECT_TRUE(security->contains(u"apt 2.6.2"_s));
    EXPECT_TRUE(security->contains(u"krb5-locales 1.20.1-2+deb12u5"_s));
    EXPECT_FALSE(security->contains(u"base-files 12.4+deb12u15"_s));
    // The summary names the first three and counts the rest: 105 - 3 = 102.
    EXPECT_EQ(pendingUpdatesSummary(security),
              u"Pending updates: "_s + security->first(3).join(u", "_s) + u" and 102 more"_s);
    EXPECT_EQ(parseAptSecurityUpgradable(u"E: no such command\n"_s), std::nullopt);
}

TEST(StateParsersTest, AptSettingsThatLetUnsignedPackagesIn)
{
    // apt-config dump as this computer wrote it, and with both settings given on its command
    // line.
    EXPECT_EQ(aptConfigAllowsUnsigned(sample(u"apt-config-dump-default.txt"_s)), std::nullopt);
    // The answer is the offending setting with its value as the dump shows it, so it can be shown
    // to the user. With both settings on, this is the one that is named.
    EXPECT_EQ(aptConfigAllowsUnsigned(sample(u"apt-config-dump-allows-unsigned.txt"_s)),
              u"APT::Get::AllowUnauthenticated \"true\""_s);
    // The second argument chooses the format: true for the field form of .sources files, false for
    // the one-line form used in the table below.
    EXPECT_EQ(aptSourceAllowsUnsigned(sample(u"apt-sources-debian12.sources"_s), true),
              std::nullopt);
    struct Case
    {
        const char* name;
        QString text;
        std::optional<QString> uri;
    };
    // A hit returns the URI of the source. Options count only inside the brackets of an active
    // line, so the same words in a path or behind a comment sign mean nothing.
    const Case cases[] = {
        {"trusted", u"deb [ trusted=yes ] http://a.test/ stable main\n"_s, u"http://a.test/"_s},
        {"insecure beside other options",
         u"deb [arch=amd64 allow-insecure=1 signed-by=/k.gpg] https://b.test/ x main\n"_s,
         u"https://b.test/"_s},
        {"said no", u"deb [trusted=no] http://a.test/ stable main\n"_s, std::nullopt},
        {"commented out", u"# deb [trusted=yes] http://a.test/ stable main\n"_s, std::nullopt},
        {"the word in a path", u"deb http://a.test/trusted=yes stable main\n"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(aptSourceAllowsUnsigned(c.text, false), c.uri);
    }
}

/// What the real apt makes of sources and settings, over an unsigned repository on a local
/// folder: apt-get update succeeds and fetches the package list only where apt takes the
/// repository without a signature.
class RealApt
{
public:
    // Builds a repository with a package index and a Release file but no signature at all, so
    // whether apt takes it depends on what the source line says.
    RealApt()
    {
        // One package, so that apt keeps the list it fetched.
        const QByteArray packages = "Package: olvane-probe\nVersion: 1.0\nArchitecture: all\n"
                                    "Filename: olvane-probe_1.0_all.deb\nSize: 1\n"
                                    "Description: probe\n";
        QDir().mkpath(m_dir.file(u"repo"_s));
        writeTo(m_dir.file(u"repo/Packages"_s), packages);
        // apt checks the index against the SHA-256 sum and size listed here. Both are computed
        // from the same bytes that were written, so a changed package text cannot make apt refuse
        // the repository for the wrong reason.
        writeTo(m_dir.file(u"repo/Release"_s),
                "Date: Thu, 01 Jan 2026 00:00:00 UTC\nSHA256:\n " +
                    QCryptographicHash::hash(packages, QCryptographicHash::Sha256).toHex() + ' ' +
                    QByteArray::number(packages.size()) + " Packages\n");
    }

    // The file: scheme lets apt read the folder directly, so no web server is needed.
    QString repository() const { return u"file:"_s + m_dir.file(u"repo"_s); }

    /// Starts apt-get update over a sources.list.d holding one file; `taken` answers once it ends.
    struct Run
    {
        // A QProcess can be neither copied nor moved, so it sits behind a pointer that lets a Run
        // be returned and stored in a vector.
        std::unique_ptr<QProcess> process;
        // The folder where this run's apt keeps the lists it fetched; taken() looks there for the
        // outcome.
        QString lists;
    };
    // Only starts apt and returns at once. The index gives every run its own folder tree, so
    // several can work at the same time without touching each other's lists; it must therefore be
    // unique within one RealApt.
    Run update(const QString& fileName, const QString& text, int index)
    {
        const QString root = m_dir.file(u"run%1"_s.arg(index));
        // apt downloads into the partial folders and moves finished files out of them.
        for (const char* folder : {"parts", "lists/partial", "cache/archives/partial"}) {
            QDir().mkpath(root + u'/' + QLatin1String(folder));
        }
        // apt picks the format by the file's extension, .list for one line per source and .sources
        // for fields, so the name must fit the text.
        writeTo(root + u"/parts/"_s + fileName, text.toUtf8());
        // An empty package status stands in for the computer's own, so what is installed here has
        // no influence.
        writeTo(root + u"/status"_s, QByteArray());
        Run run{std::make_unique<QProcess>(), root + u"/lists"_s};
        // Warnings and errors join the normal output, so a failed expectation can print everything
        // apt said.
        run.process->setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{u"-q"_s};
        // These options point apt away from the system's sources, lists, cache and status.
        // none.list is never created, which leaves the one file under parts as the only source.
        for (const QString& option :
             {u"Dir::Etc::SourceList="_s + root + u"/none.list"_s,
              u"Dir::Etc::SourceParts="_s + root + u"/parts"_s,
              u"Dir::State::Lists="_s + root + u"/lists"_s, u"Dir::Cache="_s + root + u"/cache"_s,
              u"Dir::State::status="_s + root + u"/status"_s, u"Debug::NoLocking=1"_s}) {
            arguments << u"-o"_s << option;
        }
        arguments << u"update"_s;
        run.process->start(u"/usr/bin/apt-get"_s, arguments);
        return run;
    }

    // Waits up to two minutes for the run. An exit code of zero is not enough, since apt also
    // succeeds when the source is turned off and nothing is fetched; a stored package list is the
    // proof that it took the repository.
    static bool taken(Run& run)
    {
        run.process->waitForFinished(120000);
        // apt names a list after its URI with underscores for slashes, and the trailing star also
        // admits a compressed list.
        const QStringList fetched = QDir(run.lists).entryList({u"*_Packages*"_s}, QDir::Files);
        return run.process->exitStatus() == QProcess::NormalExit && run.process->exitCode() == 0 &&
               !fetched.isEmpty();
    }

    /// apt's own boolean reading of both settings, given `value` in a configuration file.
    QString settingsRead(const QString& value, QString* dump)
    {
        // The file is overwritten by each call, so one value is tested at a time. The same file
        // feeds both the dump, which goes to our parser, and apt's own reading.
        const QString file = m_dir.file(u"apt.conf"_s);
        writeTo(file, "Acquire::AllowInsecureRepositories \"" + value.toUtf8() +
                          "\";\nAPT::Get::AllowUnauthenticated \"" + value.toUtf8() + "\";\n");
        *dump = output({u"-c"_s, file, u"dump"_s});
        // The /b ending asks apt-config for the setting as a boolean, so the result is apt's
        // verdict on the value and not its text.
        return output({u"-c"_s, file, u"shell"_s, u"A"_s, u"Acquire::AllowInsecureRepositories/b"_s,
                       u"B"_s, u"APT::Get::AllowUnauthenticated/b"_s});
    }

private:
    // A failed assertion leaves this helper only, and the caller goes on. The file is closed when
    // the function returns, so apt finds the bytes complete.
    static void writeTo(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Takes standard output alone. If the program does not deliver within a minute, the text comes
    // back short or empty and the caller's comparison fails.
    static QString output(const QStringList& arguments)
    {
        QProcess process;
        process.start(u"/usr/bin/apt-config"_s, arguments);
        process.waitForFinished(60000);
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    test::TempDir m_dir;
};

TEST(StateParsersTest, AptSourcesReadAsAptReadsThem)
{
    RealApt apt;
    const QString r = apt.repository();
    // A suite that ends in a slash names a flat folder without components, which is why the index
    // can lie directly in the repository.
    const QString stanza = u"Types: deb\nURIs: "_s + r + u"\nSuites: ./\n"_s;
    struct Case
    {
        const char* name;
        QString text;
        bool deb822;
        bool unsigned_;
    };
    // Numbers follow C's notation and must equal one to mean yes: 0x1 and 01 do, while 10, 2, -1
    // and the invalid octal 08 do not. %79 is an encoded y, so the quoted value reads yes. Lines
    // that continue a field are joined to it, so "yes" followed by "no" is no boolean. Enabled: 2
    // is neither yes nor no and leaves the source on.
    const Case cases[] = {
        {"trusted", u"deb [trusted=yes] "_s + r + u" ./\n"_s, false, true},
        {"a number in C's notation", u"deb [trusted=0x1] "_s + r + u" ./\n"_s, false, true},
        {"an octal one", u"deb [trusted=01] "_s + r + u" ./\n"_s, false, true},
        {"ten is no boolean", u"deb [trusted=10] "_s + r + u" ./\n"_s, false, false},
        {"two is none either", u"deb [trusted=2] "_s + r + u" ./\n"_s, false, false},
        {"minus one", u"deb [trusted=-1] "_s + r + u" ./\n"_s, false, false},
        {"not octal", u"deb [trusted=08] "_s + r + u" ./\n"_s, false, false},
        {"option names keep their case", u"deb [Trusted=yes] "_s + r + u" ./\n"_s, false, false},
        {"no blank after the bracket", u"deb [ trusted=yes ]"_s + r + u" ./\n"_s, false, true},
        {"bracket on the option, blank after", u"deb [ trusted=yes] "_s + r + u" ./\n"_s, false,
         true},
        {"bracket on the option and the URI", u"deb [trusted=yes]"_s + r + u" ./\n"_s, false,
         false},
        {"quoted and encoded value", u"deb [trusted=\"%79es\"] "_s + r + u" ./\n"_s, false, true},
        {"the last option counts", u"deb [trusted=yes trusted=no] "_s + r + u" ./\n"_s, false,
         false},
        {"insecure allowed", u"deb [arch=amd64 allow-insecure=on] "_s + r + u" ./\n"_s, false,
         true},
        {"the option after a comment sign", u"deb "_s + r + u" ./ # [trusted=yes]\n"_s, false,
         false},
        {"a value on the next line", stanza + u"Trusted:\n yes\n"_s, true, true},
        {"field names without case", stanza + u"tRUSTED: 0x1\n"_s, true, true},
        {"a value over two lines", stanza + u"Trusted: yes\n no\n"_s, true, false},
        {"the last field counts", stanza + u"Trusted: yes\nTrusted: no\n"_s, true, false},
        {"a blank in front of the number", stanza + u"Trusted: 1 \n"_s, true, true},
        {"quotes stay", stanza + u"Trusted: \"yes\"\n"_s, true, false},
        {"a tab opens the next line", stanza + u"Trusted:\n\tyes\n"_s, true, false},
        {"turned off", stanza + u"Trusted: yes\nEnabled: 0x0\n"_s, true, false},
        {"two is no way to turn it off", stanza + u"Trusted: yes\nEnabled: 2\n"_s, true, true},
        // apt 2.6 reads this field only in the one-line form.
        {"insecure field", stanza + u"Allow-Insecure: yes\n"_s, true, false},
    };
    // Declared after apt, so the processes are destroyed before the folder they work in.
    std::vector<RealApt::Run> runs;
    int index = 0;
    for (const Case& c : cases) {
        // All runs are started before the first is waited for, so the table takes about as long as
        // its slowest rows and not the sum of them.
        runs.push_back(apt.update(c.deb822 ? u"a.sources"_s : u"a.list"_s, c.text, index++));
    }
    // The second pass walks the table in the same order, so the index finds each case's own run
    // again.
    index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RealApt::Run& run = runs[static_cast<std::size_t>(index++)];
        // The first check holds the table against the installed apt, the second holds our parser
        // against the table. If only the first fails, this apt reads the source differently from
        // what the row says.
        EXPECT_EQ(RealApt::taken(run), c.unsigned_) << run.process->readAll().toStdString();
        EXPECT_EQ(aptSourceAllowsUnsigned(c.text, c.deb822).has_value(), c.unsigned_);
    }
}

TEST(StateParsersTest, AptSettingsReadAsAptReadsThem)
{
    RealApt apt;
    struct Case
    {
        QString value;
        bool on;
    };
    // Configuration values are stricter about blanks than the fields of a source: "1 " is off
    // here, while the field "Trusted: 1 " counts as yes. An empty value is off too.
    const Case cases[] = {
        {u"yes"_s, true}, {u"TRUE"_s, true},   {u"1"_s, true},     {u"0x1"_s, true},
        {u"+1"_s, true},  {u"enable"_s, true}, {u"10"_s, false},   {u"2"_s, false},
        {u"-1"_s, false}, {u"08"_s, false},    {u"1 "_s, false},   {u" true"_s, false},
        {u"0"_s, false},  {u"off"_s, false},   {QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        QString dump;
        const QString read = apt.settingsRead(c.value, &dump);
        // Both settings were given the same value, so apt must read them alike.
        EXPECT_EQ(read, c.on ? u"A='true'\nB='true'\n"_s : u"A='false'\nB='false'\n"_s);
        const std::optional<QString> found = aptConfigAllowsUnsigned(dump);
        EXPECT_EQ(found.has_value(), c.on);
        if (found) {
            // The finding quotes the value as it was written, for example "0x1", and does not turn
            // it into true.
            EXPECT_TRUE(found->endsWith(u" \""_s + c.value + u'"')) << found->toStdString();
        }
    }
}

TEST(StateParsersTest, AptUpgradableListing)
{
    struct Case
    {
        const char* name;
        QString text;
        std::optional<QStringList> expected;
    };
    // The heading is what makes the text a listing: with nothing after it the list is empty,
    // without it there is no answer. One unreadable line below the heading spoils the whole
    // answer. The name ends at the slash, and the version is the next word.
    const Case cases[] = {
        {"two packages",
         u"Listing...\nappstream/oldstable 0.16.1-2+b1 amd64 [upgradable from: 0.16.1-2]\n"
         u"apt-transport-https/oldstable-security 2.6.2 all [upgradable from: 2.6.1]\n"_s,
         QStringList{u"appstream 0.16.1-2+b1"_s, u"apt-transport-https 2.6.2"_s}},
        {"none", u"Listing... Done\n"_s, QStringList()},
        {"not a listing", u"E: Could not open lock file\n"_s, std::nullopt},
        {"garbage after the heading", u"Listing...\n<html>\n"_s, std::nullopt},
        {"empty", QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseAptUpgradable(c.text), c.expected);
    }
}

TEST(StateParsersTest, UptimeText)
{
    struct Case
    {
        double days;
        QString text;
    };
    // From one day on the text shows days and hours and drops the minutes: 1.25 days are 1 day and
    // 6 hours. Below that, seconds are cut, so 59 s give 0m. 5 h 7 min is a fraction with no exact
    // binary form, so careless truncation could show 6 minutes. Negative times count as zero.
    const Case cases[] = {
        {0.5, u"12h 0m"_s},
        {1.25, u"1 day, 6h"_s},
        {3, u"3 days, 0h"_s},
        {59.0 / 86400, u"0m"_s},
        {42.0 * 60 / 86400, u"42m"_s},
        {(5 * 3600 + 7 * 60) / 86400.0, u"5h 7m"_s},
        {12, u"12 days, 0h"_s},
        {-1, u"0m"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        EXPECT_EQ(formatUptime(c.days), c.text);
    }
}

TEST(StateParsersTest, InterfaceNamesAndCounters)
{
    EXPECT_TRUE(isInterfaceName(u"eth0"_s));
    EXPECT_TRUE(isInterfaceName(u"wlp3s0"_s));
    // Linux allows at most 15 characters, and the long name here has 16. Slashes and dot names
    // could lead to another folder once the name is part of a path.
    for (const QString& bad :
         {u""_s, u"."_s, u".."_s, u"../eth0"_s, u"a/b"_s, u"sixteen-chars-xx"_s, u"with space"_s}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(isInterfaceName(bad));
    }
    // This value does not fit in 32 bits, so the counter must be read as a 64-bit number. Negative
    // and too large values give nothing instead of wrapping round or being clipped.
    EXPECT_EQ(sysfsCounter("123456789012\n"), 123456789012ULL);
    EXPECT_EQ(sysfsCounter("-1\n"), std::nullopt);
    EXPECT_EQ(sysfsCounter("99999999999999999999999"), std::nullopt);
    EXPECT_EQ(sysfsCounter(""), std::nullopt);
}

TEST(StateParsersTest, NftablesVerdictsAreReadWhereTheGrammarPutsThem)
{
    struct Case
    {
        const char* file;
        bool filters;
        bool policyDrops;
    };
    // Rule sets loaded and listed by nft in a private network namespace.
    const Case cases[] = {
        // A drop verdict followed by its comment.
        {"nft-input-drop-rule-with-comment.txt", true, false},
        // "reject" and "drop" only inside a comment and a log prefix.
        {"nft-input-accepts-with-comment-and-log-prefix.txt", false, false},
        {"nft-input-policy-drop-with-log-prefix.txt", true, true},
        {"nft-input-verdict-map.txt", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString ruleset = sample(QString::fromLatin1(c.file));
        // An empty text would pass the row that expects false twice without testing anything, so a
        // fixture that can't be read stops the test here.
        ASSERT_FALSE(ruleset.isEmpty());
        EXPECT_EQ(nftRulesetFilters(ruleset), c.filters);
        EXPECT_EQ(nftInputPolicyDrops(ruleset), c.policyDrops);
    }
}

TEST(StateParsersTest, ReadsTheFirewallText)
{
    struct Case
    {
        QString text;
        bool enabled;
    };
    // State 1 and state 2 both mean on, whatever the case of the label. "inactive" contains
    // "active", so the status word has to be matched as a whole.
    const Case cases[] = {
        {u"Firewall is enabled. (State = 1)"_s, true},
        {u"STATE = 2"_s, true},
        {u"Firewall is disabled. (State = 0)"_s, false},
        {u"Status: active\n\nTo Action From"_s, true},
        {u"Status: inactive"_s, false},
        {u""_s, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(firewallEnabled(c.text), c.enabled) << c.text.toStdString();
    }
}

TEST(StateParsersTest, UfwDropsIncomingOnlyWhenActiveWithDenyAsItsDefault)
{
    struct Case
    {
        const char* file;
        bool drops;
    };
    // Dropping needs both an active firewall and deny as the incoming default. The text ufw prints
    // without root rights says neither and counts as no.
    const Case cases[] = {
        {"ufw-verbose-deny-incoming.txt", true},
        // Reject answers the sender.
        {"ufw-verbose-reject-incoming.txt", false},
        {"ufw-verbose-allow-incoming.txt", false},
        {"ufw-verbose-inactive.txt", false},
        {"ufw-not-root.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(ufwDropsIncoming(sample(QString::fromLatin1(c.file))), c.drops);
    }
}

} // namespace
} // namespace olvane
