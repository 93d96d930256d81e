// The redactor: every pass and its order, literal passes, failing closed, structured values, the
// context of this machine, and the fast path measured against the plain whole-text path.
#include "app/diagnostics/redaction/Redactor.h"

#include "app/diagnostics/redaction/RedactorRules.h"
#include "base/defaults/Defaults.h"
#include "base/text/Regex.h"
#include "os/MachineNames.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <random>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Counts = QMap<QString, std::int64_t>;

// Digests computed outside the program: "ssid#" + hex(SHA-256("SALT" + name))[0..6].
const QString kHomeNetToken = u"ssid#a125cb"_s;
const QString kOfficeToken = u"ssid#4857e1"_s;
// The token for "ab". Text passes leave so short a name alone, so this token is expected just for
// a structured value stored under an SSID key.
const QString kShortToken = u"ssid#77aee7"_s;

// Shared by most tests below. The literals also appear among the random fragments, and the token
// constants above depend on this salt and these network names, so a change here has to be carried
// through to them.
RedactionContext testContext()
{
    RedactionContext context;
    context.serials = {u"C02ABC123XYZ"_s};
    context.hostnames = {u"janes-box"_s, u"janes-box.local"_s, u"Studio Mac"_s, u"Studio-Mac"_s};
    context.usernames = {u"jdoe"_s};
    context.fullNames = {u"Jane Doe"_s};
    context.ssids = {u"HomeNet"_s, u"Office"_s, u"ab"_s};
    context.ssidSalt = u"SALT"_s;
    return context;
}

// The counts are compared as a whole map. A kind that was not redacted must be absent from it,
// since an entry with the value 0 would not be equal to no entry.
struct TextCase
{
    const char* name;
    QString input;
    QString expected;
    Counts counts;
};

// Runs each case through the normal path and through the path without shortcuts, against the same
// expected text and counts. A case therefore pins the right answer, whereas the comparison tests
// further down show just that both paths agree. Reports add up over calls, so each run gets a
// fresh one.
void expectCases(const Redactor& redactor, const std::vector<TextCase>& cases)
{
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        RedactionReport report;
        EXPECT_EQ(redactor.redact(c.input, report), c.expected);
        EXPECT_EQ(report.counts, c.counts);
        // The plain path over the whole text must agree on every case.
        RedactionReport plainReport;
        EXPECT_EQ(detail::redactWithoutShortcuts(redactor, c.input, plainReport), c.expected);
        EXPECT_EQ(plainReport.counts, c.counts);
    }
}

// Pass order is visible in the results. For the authorization header, the bearer pass first leaves
// "Authorization: Bearer <redacted>"; the key-value pass then takes the word Bearer as the value,
// giving two markers, one counted as token and one as secret. In the folder case, "/home/bob"
// becomes a marker first, and the long run after it, slash included, becomes <secret>.
TEST(Redactor, EveryPassInItsOrder)
{
    // Literal boundaries to keep in mind: an underscore ends a word, so janes-box_2 turns into
    // <hostname>_2, while a letter does not, so xjanes-box stays. Serial-like codes depend on
    // length as well: the 10-character ABCD1234EF is replaced, the 13-character ABCD1234EFGHI is
    // not.
    const Redactor redactor(testContext());
    expectCases(
        redactor,
        {
            {"empty text", u""_s, u""_s, {}},
            {"no-break spaces become plain spaces", u"a\u00A0b\u202Fc"_s, u"a b c"_s, {}},
            {"token before bearer: a bearer JWT ends as Bearer <jwt>",
             u"Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2ln"_s,
             u"Bearer <jwt>"_s,
             {{u"token"_s, 1}}},
            {"authorization header: bearer then key-value",
             u"Authorization: Bearer abcdefgh12345"_s,
             u"Authorization: <redacted> <redacted>"_s,
             {{u"token"_s, 1}, {u"secret"_s, 1}}},
            {"bearer with its blanks over a line break",
             u"bearer\n   AbCdEfGh1234 next"_s,
             u"Bearer <redacted> next"_s,
             {{u"token"_s, 1}}},
            {"quoted key-value secrets lose their quotes, keep key and separator",
             u"password = \"hunter 2\" and API-Key:'a b' and client_secret=xyz;"_s,
             u"password = <redacted> and API-Key:<redacted> and client_secret=<redacted>"_s,
             {{u"secret"_s, 3}}},
            {"quoted secret over lines",
             u"token: \"abc\ndef\" rest"_s,
             u"token: <redacted> rest"_s,
             {{u"secret"_s, 1}}},
            {"e-mail before .local host names",
             u"mail jane@corp.local, bob.smith+it@example.co.uk"_s,
             u"mail <email>, <email>"_s,
             {{u"email"_s, 2}}},
            {"home folders; Shared and already redacted ones stay",
             u"/Users/jane/Library /Users/Shared/x /Users/<user>/y /home/bob/.config"_s,
             u"/Users/<user>/Library /Users/Shared/x /Users/<user>/y /home/<user>/.config"_s,
             {{u"username"_s, 2}}},
            {"a marker is never read again as part of a folder name",
             u"/home/bob/QQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQ1 x"_s,
             u"/home/<user><secret> x"_s,
             {{u"username"_s, 1}, {u"secret"_s, 1}}},
            {".local names",
             u"ping Printer-2.local ok"_s,
             u"ping <hostname> ok"_s,
             {{u"hostname"_s, 1}}},
            {"SSIDs in any case; a short one stays",
             u"joined HomeNet, then OFFICE; ab stays"_s,
             u"joined "_s + kHomeNetToken + u", then "_s + kOfficeToken + u"; ab stays"_s,
             {{u"ssid"_s, 2}}},
            {"serial literal in any case before the serial rule",
             u"serial c02abc123xyz"_s,
             u"serial <serial>"_s,
             {{u"serial"_s, 1}}},
            {"host name literals, longest first; the .local one went to the rule",
             u"Studio Mac / Studio-Mac / janes-box.local / janes-box_2 / xjanes-box"_s,
             u"<hostname> / <hostname> / <hostname> / <hostname>_2 / xjanes-box"_s,
             {{u"hostname"_s, 4}}},
            {"full name in lower case; first-name possessives; a bare first name stays",
             u"jane doe asked: Jane's iPad, Jane\u2019s notes, Jane alone"_s,
             u"<name> asked: <name>'s iPad, <name>'s notes, Jane alone"_s,
             {{u"name"_s, 3}}},
            {"possessive device owners",
             u"Check Tom Smith's MacBook; Apple's Magic Keyboard; Old Bill's work laptop; "
             u"Chris' iPhone; Tom's car; james' iPhone; Anna van Berg’s AirPods"_s,
             u"Check <name>'s MacBook; Apple's Magic Keyboard; <name>'s work laptop; "
             u"<name>'s iPhone; Tom's car; james' iPhone; <name>'s AirPods"_s,
             {{u"name"_s, 4}}},
            {"MAC addresses are not IPv6",
             u"mac 3c:22:fb:12:34:56 and 3C-22-FB-12-34-5A"_s,
             u"mac <mac> and <mac>"_s,
             {{u"mac"_s, 2}}},
            {"IPv6, loopback, link-local with zone, time of day",
             u"addr 2001:db8::1 lo ::1 ll FE80::1c2a:3b4c%en0 at 12:34:56 full 1:2:3:4:5"_s,
             u"addr <ipv6> lo ::1 ll fe80::<link-local> at 12:34:56 full <ipv6>"_s,
             {{u"ipv6"_s, 3}}},
            {"IPv4 classes",
             u"0.1.2.3 127.0.0.1 255.1.1.1 10.1.2.3 172.20.1.1 172.40.1.1 100.100.1.1 "
             u"169.254.3.4 192.168.1.20 8.8.8.8 10.0.999.999 256.1.1.1"_s,
             u"0.1.2.3 127.0.0.1 255.1.1.1 10.x.x.x 172.20.x.x <public-ip> 100.64.x.x "
             u"169.254.x.x 192.168.x.x <public-ip> 10.x.x.x 256.1.1.1"_s,
             {{u"ipv4"_s, 8}}},
            {"IPv4 with a port; a part above 255 stays whole; five parts with a short last",
             u"10.0.0.1.8080 300.1.1.1.80 1.2.3.4.5"_s,
             u"10.x.x.x.8080 300.1.1.1.80 1.2.3.4.5"_s,
             {{u"ipv4"_s, 1}}},
            {"dashed address in a cloud host name",
             u"ip-10-0-1-23.ec2.internal"_s,
             u"ip-10.x.x.x.ec2.internal"_s,
             {{u"ipv4"_s, 1}}},
            {"serial-like codes need a letter and a digit",
             u"SN ABCD1234EF, ABCDEFGHIJ, 1234567890, ABCD1234EFGHI"_s,
             u"SN <serial>, ABCDEFGHIJ, 1234567890, ABCD1234EFGHI"_s,
             {{u"serial"_s, 1}}},
            {"hex digests count as secrets",
             u"sha e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s,
             u"sha <hex>"_s,
             {{u"secret"_s, 1}}},
            {"base64-like runs: with a digit a secret, without one they stay",
             u"k=QWxhZGRpbjpvcGVuIHNlc2FtZQxyzxyzxyzxyzxyz1== w=abcdefghijklmnopqrstuvwxyzabcdefghijklmnop"_s,
             u"k=<secret> w=abcdefghijklmnopqrstuvwxyzabcdefghijklmnop"_s,
             {{u"secret"_s, 1}}},
            {"a long path with digits is such a run",
             u"at /opt/homebrew/Cellar/openssl/3_0_1/lib/engines"_s,
             u"at <secret>"_s,
             {{u"secret"_s, 1}}},
            {"login name last, alone or next to punctuation",
             u"jdoe logged in; xjdoe stays; jdoe_2; JDOE."_s,
             u"<user> logged in; xjdoe stays; <user>_2; <user>."_s,
             {{u"username"_s, 3}}},
        });
}

TEST(Redactor, PrivateAddressesCanStay)
{
    // The second argument keeps private addresses readable. The empty context rules out literal
    // passes, so the result comes from the pattern rules alone. Addresses that stay are not
    // counted either: of eight, the two public ones give the count, and the trailing .443 survives
    // as a port.
    const Redactor redactor(RedactionContext{}, true);
    expectCases(redactor, {
                              {"private ranges stay, public ones go",
                               u"192.168.1.20 10.0.0.1 172.16.0.9 100.64.1.1 169.254.9.9 8.8.8.8 "
                               u"ip-10-1-2-3 93.184.216.34.443"_s,
                               u"192.168.1.20 10.0.0.1 172.16.0.9 100.64.1.1 169.254.9.9 "
                               u"<public-ip> ip-10-1-2-3 <public-ip>.443"_s,
                               {{u"ipv4"_s, 2}}},
                          });
}

TEST(Redactor, LiteralPassesLeaveEarlierMarkersAlone)
{
    // The names are words that the markers themselves contain. If a literal pass looked inside
    // markers, the login name "user" would turn <user> into <<user>>, and the host name "hostname"
    // would do the same to its own marker.
    RedactionContext context;
    context.usernames = {u"user"_s};
    context.hostnames = {u"name"_s, u"hostname"_s};
    context.fullNames = {u"Ssid Email"_s};
    context.ssids = {u"redacted"_s, u"ssid"_s};
    context.ssidSalt = u"SALT"_s;
    const Redactor redactor(context);
    // The tokens are taken from the redactor, since this test is about where they appear and not
    // about their digits. A token begins with "ssid", which is one of the network names here, so a
    // second replacement would damage it.
    const QString redactedToken = redactor.ssidToken(u"redacted"_s);
    const QString ssidToken = redactor.ssidToken(u"ssid"_s);
    expectCases(redactor,
                {
                    {"a login name 'user' leaves <user> alone",
                     u"/Users/bob and user"_s,
                     u"/Users/<user> and <user>"_s,
                     {{u"username"_s, 2}}},
                    {"host names that read like markers",
                     u"x@y.local and .local host.local name"_s,
                     u"<email> and .local <hostname> <hostname>"_s,
                     {{u"email"_s, 1}, {u"hostname"_s, 2}}},
                    {"SSIDs that read like markers or tokens",
                     u"Bearer abcdefgh123 then ssid and redacted"_s,
                     u"Bearer <redacted> then "_s + ssidToken + u" and "_s + redactedToken,
                     {{u"token"_s, 1}, {u"ssid"_s, 2}}},
                    {"a token is not matched again by a later SSID",
                     u"ssid ssid"_s,
                     ssidToken + u" "_s + ssidToken,
                     {{u"ssid"_s, 2}}},
                });
}

TEST(Redactor, LiteralRules)
{
    // The list of host names is deliberately awkward: "box" is a prefix of "box-2" and is given
    // twice. Trying "box" first would leave "<hostname>-2" behind. At three characters it is long
    // enough to be replaced, while the two-character login name "jo" is not.
    RedactionContext context;
    context.usernames = {u"jo"_s};
    context.hostnames = {u"Café-Büro"_s, u"box"_s, u"box-2"_s, u"box"_s};
    context.fullNames = {u"José Groß"_s};
    context.ssids = {u"ab"_s, u"Two\nLines"_s};
    context.ssidSalt = u"SALT"_s;
    const Redactor redactor(context);
    const QString twoLines = redactor.ssidToken(u"Two\nLines"_s);
    // Two cases differ from plain ASCII matching. A non-ASCII letter before a literal does not
    // protect it, so é stays and the name after it goes, in contrast to xjanes-box above. Case
    // folding may change the length: the four characters of "Groß" match the five of "gross".
    expectCases(redactor, {
                              {"a login name of 2 characters is not replaced, paths still are",
                               u"jo in /Users/jo"_s,
                               u"jo in /Users/<user>"_s,
                               {{u"username"_s, 1}}},
                              {"the longer literal first, duplicates once",
                               u"box-2 and box"_s,
                               u"<hostname> and <hostname>"_s,
                               {{u"hostname"_s, 2}}},
                              {"non-ASCII literals; next to a non-ASCII letter they are replaced",
                               u"CAFÉ-BÜRO and éCafé-Büro"_s,
                               u"<hostname> and é<hostname>"_s,
                               {{u"hostname"_s, 2}}},
                              {"full case folding: ß matches ss",
                               u"josé gross called"_s,
                               u"<name> called"_s,
                               {{u"name"_s, 1}}},
                              {"a literal across a line break",
                               u"on two\nlines\nnow"_s,
                               u"on "_s + twoLines + u"\nnow"_s,
                               {{u"ssid"_s, 1}}},
                          });
}

TEST(Redactor, FailsClosedWhenThePatternEngineGivesUp)
{
    const Redactor redactor = detail::redactorWhoseLiteralsFail(testContext());
    RedactionReport report;
    // The report starts with five e-mails so that the test can tell earlier counts from new ones.
    // The address in the text is found before the literal pass fails, but the whole text is then
    // withheld, so that find must not raise the count to six.
    report.record(RedactionKind::email, 5);
    EXPECT_EQ(redactor.redact(u"user jane@example.com on HomeNet"_s, report),
              Redactor::kUnredactableText.toString());
    // Nothing of the withheld text is counted but the failed pass itself.
    EXPECT_EQ(report.counts, (Counts{{u"email"_s, 5}, {u"ssid"_s, 1}}));
}

TEST(Redactor, WithholdsOnlyTheLineThePatternEngineGaveUpOn)
{
    // Failure is contained by line. The serial count of 2 is made up of the failed pass on the
    // middle line and the code AB12CD34EF replaced on the last line.
    const Redactor redactor = detail::redactorWhoseLiteralsFail(testContext());
    // Only the middle line holds the start of a literal; the others never reach a literal pass.
    const QString text = u"mail jane@example.com\nserial C02ABC123XYZ\nid AB12CD34EF"_s;
    RedactionReport report;
    EXPECT_EQ(redactor.redact(text, report), u"mail <email>\n<unredactable>\nid <serial>"_s);
    EXPECT_EQ(report.counts, (Counts{{u"email"_s, 1}, {u"serial"_s, 2}}));
}

// Runs in which every position starts a match attempt that reads to the end of the run, or
// that a counted loop walks one saved state per character. A backtracking engine spends time
// quadratic in the run, or stack linear in it, on them; at this size either is past its limits,
// so a slow pass shows as a withheld text.
struct RunCase
{
    // Both members are plain function pointers, which the lambdas below convert to because they
    // capture nothing. They are given the same size, so the expected text can repeat a run that
    // must come back unchanged. The size is a target for the run itself; endings such as "'s
    // iPhone" are added on top.
    const char* name;
    QString (*make)(qsizetype size);
    QString (*expected)(qsizetype size);
};

QString times(qsizetype size, const QString& unit)
{
    // The division rounds down, so the run is at most the requested size: 1500 characters of a
    // 16-character unit give 93 repeats, or 1488 characters. Building the input and the expected
    // text with the same unit and size keeps them equal in length.
    return unit.repeated(size / unit.size());
}

// Some expectations show how far a match may reach. A device owner is at most four words, so of
// the spaced capitals the last four are taken, and the expected run is three "B " pairs, or 6
// characters, shorter. Hyphens join capitals into one word, so that whole run becomes a single
// name. Hex digits followed by g are no digest any more and fall to the rule for base64-like runs.
const RunCase kRunCases[] = {
    {"hyphenated small letters", [](qsizetype n) { return times(n, u"a-"_s); },
     [](qsizetype n) { return times(n, u"a-"_s); }},
    {"hyphenated capitals before a possessive and a device",
     [](qsizetype n) { return times(n, u"A-"_s) + u"A's iPhone"_s; },
     [](qsizetype) { return u"<name>'s iPhone"_s; }},
    {"hyphenated capitals before a possessive without a device",
     [](qsizetype n) { return times(n, u"A-"_s) + u"A's car, Tom's iPhone"_s; },
     [](qsizetype n) { return times(n, u"A-"_s) + u"A's car, <name>'s iPhone"_s; }},
    {"spaced capitals before a possessive",
     [](qsizetype n) { return times(n, u"B "_s) + u"B's iPhone"_s; },
     [](qsizetype n) { return times(n - 6, u"B "_s) + u"<name>'s iPhone"_s; }},
    {"hex digits", [](qsizetype n) { return times(n, u"0123456789abcdef"_s) + u" end"_s; },
     [](qsizetype) { return u"<hex> end"_s; }},
    {"hex digits running into a letter",
     [](qsizetype n) { return times(n, u"0123456789abcdef"_s) + u"g end"_s; },
     [](qsizetype) { return u"<secret> end"_s; }},
    {"base64 characters", [](qsizetype n) { return times(n, u"QWxh1ZGRp+/_-"_s) + u"=="_s; },
     [](qsizetype) { return u"<secret>"_s; }},
    {"token starts without a dot", [](qsizetype n) { return times(n, u"eyJ"_s); },
     [](qsizetype n) { return times(n, u"eyJ"_s); }},
    {"token starts with two dots", [](qsizetype n) { return times(n, u"eyJ"_s) + u".abcde.f"_s; },
     [](qsizetype) { return u"<jwt>"_s; }},
    {"hyphenated name before a word that only begins with local",
     [](qsizetype n) { return times(n, u"a-"_s) + u"a.locale at host.local"_s; },
     [](qsizetype n) { return times(n, u"a-"_s) + u"a.locale at <hostname>"_s; }},
    {"hyphenated name before .local", [](qsizetype n) { return times(n, u"a-"_s) + u"a.local"_s; },
     [](qsizetype) { return u"<hostname>"_s; }},
    {"blanks between a key word and its value",
     [](qsizetype n) { return u"token"_s + QString(n, u' ') + u"= x"_s; },
     [](qsizetype n) { return u"token"_s + QString(n, u' ') + u"= <redacted>"_s; }},
    {"blanks after bearer",
     [](qsizetype n) { return u"bearer"_s + QString(n, u' ') + u"abcdefgh123"_s; },
     [](qsizetype) { return u"Bearer <redacted>"_s; }},
    {"a long local part", [](qsizetype n) { return QString(n, u'x') + u"@example.com"_s; },
     [](qsizetype) { return u"<email>"_s; }},
    {"a long domain", [](qsizetype n) { return u"a@"_s + times(n, u"b."_s) + u"cd"_s; },
     [](qsizetype) { return u"<email>"_s; }},
    {"a long zone", [](qsizetype n) { return u"fe80::1%"_s + QString(n, u'x'); },
     [](qsizetype) { return u"fe80::<link-local>"_s; }},
    {"colons and digits past any address",
     [](qsizetype n) { return u"::"_s + times(n, u"1:"_s) + u"1"_s; },
     [](qsizetype n) { return u"::"_s + times(n, u"1:"_s) + u"1"_s; }},
};

TEST(Redactor, RedactsLongRunsInLinearTime)
{
    const Redactor redactor(testContext());
    for (const RunCase& c : kRunCases) {
        SCOPED_TRACE(c.name);
        RedactionReport report;
        const QString out = redactor.redact(c.make(1024 * 1024), report);
        // Checked on its own so that a withheld text is recognised as the pattern engine giving
        // up, before the comparison with the expected text reports a plain difference.
        EXPECT_NE(out, Redactor::kUnredactableText.toString());
        EXPECT_EQ(out, c.expected(1024 * 1024));
        // Small enough for the plain path to finish: the shortcuts must not change the result.
        const QString small = c.make(1500);
        RedactionReport fast;
        RedactionReport plain;
        EXPECT_EQ(redactor.redact(small, fast),
                  detail::redactWithoutShortcuts(redactor, small, plain));
        // The reports are compared as well, because a shortcut could produce the same text and
        // still count a replacement under another kind or twice.
        EXPECT_EQ(fast, plain);
    }
}

TEST(Redactor, RedactingARedactedTextChangesNothing)
{
    const Redactor redactor(testContext());
    // Redacted text may be redacted again, so markers and shortened addresses such as 10.x.x.x
    // must not match any rule. The inputs mix kinds on one line, because a replacement by one pass
    // can create a new boundary that another pass would then react to.
    const QString inputs[] = {
        u"fe80::1%en0 and fe80::a:b"_s,
        u"mail jane@corp.local from 203.0.113.9 and 192.168.1.20, 10.1.2.3"_s,
        u"mac 00:1b:63:84:45:e6 host janes-box serial C02ABC123XYZ user /Users/jane/x"_s,
        u"Authorization: Bearer abcdefgh12345 password=hunter2"_s,
        u"Jane Doe's iPad on HomeNet, ipv6 2001:db8::1"_s,
        // An address glued to a name splits it only after the name rule ran.
        u"2001:dbanes-box.local8::1"_s,
        // Text glued after a quoted secret is part of it.
        u"token: \"abc\"def"_s,
        u"password='abc'def more"_s,
    };
    for (const QString& input : inputs) {
        SCOPED_TRACE(input.toStdString());
        RedactionReport first;
        const QString once = redactor.redact(input, first);
        // The three strings are remains that a partly replaced value would leave: the tail of a
        // host name split by an address, and pieces glued to or taken from a quoted secret. They
        // are looked for in each output, which also covers the bearer value, since it contains
        // both "abc" and "def".
        for (const QString& personal : {u"banes-box"_s, u"def"_s, u"abc"_s}) {
            EXPECT_FALSE(once.contains(personal)) << once.toStdString();
        }
        RedactionReport second;
        // The second run has to return its input and count nothing. An unchanged text with a
        // nonzero count would mean that a marker had been matched and replaced by itself.
        EXPECT_EQ(redactor.redact(once, second), once);
        EXPECT_EQ(second.counts, Counts{});
    }
    RedactionReport report;
    // The interface name after the percent sign can identify a device, so it goes along with the
    // address and is not left behind the marker.
    EXPECT_EQ(redactor.redact(u"fe80::1%en0"_s, report), u"fe80::<link-local>"_s);
}

TEST(Redactor, LongRunsBeforeAnAtCostLinearTime)
{
    const Redactor redactor(testContext());
    // Each run is a match attempt at every one of its starts for a plain engine.
    const QString run = QString(u"g"_s).repeated(200000);
    // Neither "@nodomain" nor "@x" has a dot after it, so both long runs are searched in vain and
    // stay. Runs of g also avoid the other rules: g is no hex digit, and without a digit the run
    // is no base64-like secret. Just the last address is counted.
    const QString text = run + u"@nodomain "_s + run + u"@x "_s + u"ok@example.com"_s;
    RedactionReport report;
    const QString out = redactor.redact(text, report);
    EXPECT_TRUE(out.endsWith(u"@x <email>"_s));
    EXPECT_EQ(report.counts, (Counts{{u"email"_s, 1}}));
}

TEST(Redactor, StructuredValues)
{
    const Redactor redactor(testContext());
    RedactionReport report;
    // A string under a key that contains "ssid" in any case is a network name as a whole, so even
    // "ab" becomes a token there. A value that is already a token and an empty one are left alone
    // and not counted. The key rssi_dbm does not contain "ssid", and its number keeps its type.
    const Evidence evidence{
        {u"SSID"_s, EvidenceValue(u"ab"_s)},    {u"current_ssid"_s, EvidenceValue(kOfficeToken)},
        {u"ssid_name"_s, EvidenceValue(u""_s)}, {u"path"_s, EvidenceValue(u"/Users/jane/x"_s)},
        {u"rssi_dbm"_s, EvidenceValue(-61)},    {u"ratio"_s, EvidenceValue(0.5)},
        {u"ok"_s, EvidenceValue(true)},
    };
    const Evidence redacted = redactor.redact(evidence, report);
    EXPECT_EQ(redacted, (Evidence{
                            {u"SSID"_s, EvidenceValue(kShortToken)}, // short, but under an SSID key
                            {u"current_ssid"_s, EvidenceValue(kOfficeToken)},
                            {u"ssid_name"_s, EvidenceValue(u""_s)},
                            {u"path"_s, EvidenceValue(u"/Users/<user>/x"_s)},
                            {u"rssi_dbm"_s, EvidenceValue(-61)},
                            {u"ratio"_s, EvidenceValue(0.5)},
                            {u"ok"_s, EvidenceValue(true)},
                        }));
    EXPECT_EQ(report.counts, (Counts{{u"ssid"_s, 1}, {u"username"_s, 1}}));

    RedactionReport metadataReport;
    // The key rule reaches into containers: a string in the array under known_ssids becomes a
    // token, while the number 7 beside it stays. Inside the nested object each key is judged by
    // itself, so "note" gets the ordinary text passes and the null value is kept.
    const Metadata metadata{
        {u"known_ssids"_s,
         MetadataValue(MetadataValue::Array{MetadataValue(u"HomeNet"_s), MetadataValue(7)})},
        {u"nested"_s, MetadataValue(MetadataValue::Object{
                          {u"wifiSSID"_s, MetadataValue(u"Office"_s)},
                          {u"note"_s, MetadataValue(u"from 8.8.8.8"_s)},
                          {u"none"_s, MetadataValue::null()},
                      })},
    };
    const Metadata redactedMetadata = redactor.redact(metadata, metadataReport);
    EXPECT_EQ(redactedMetadata,
              (Metadata{
                  {u"known_ssids"_s, MetadataValue(MetadataValue::Array{
                                         MetadataValue(kHomeNetToken), MetadataValue(7)})},
                  {u"nested"_s, MetadataValue(MetadataValue::Object{
                                    {u"wifiSSID"_s, MetadataValue(kOfficeToken)},
                                    {u"note"_s, MetadataValue(u"from <public-ip>"_s)},
                                    {u"none"_s, MetadataValue::null()},
                                })},
              }));
    EXPECT_EQ(metadataReport.counts, (Counts{{u"ssid"_s, 2}, {u"ipv4"_s, 1}}));

    Finding finding{u"NET_X"_s,
                    ModuleID::network,
                    FindingSeverity::warning,
                    u"jdoe title"_s,
                    u"jdoe explains"_s,
                    {u"jdoe step"_s},
                    true,
                    Evidence{{u"user"_s, EvidenceValue(u"jdoe"_s)}},
                    {u"net.x"_s}};
    RedactionReport findingReport;
    // The expected copy differs in its evidence alone. The login name in the title, explanation
    // and step is there to show that redacting a finding leaves these fields as they are.
    Finding expectedFinding = finding;
    expectedFinding.evidence = Evidence{{u"user"_s, EvidenceValue(u"<user>"_s)}};
    EXPECT_EQ(redactor.redact(finding, findingReport), expectedFinding);

    // For an event both the summary and the metadata are redacted, while id, time, kind and source
    // are kept. It shares the finding's report, so the totals add up: the login name once in the
    // evidence and once in the summary, the network name once in the summary and once in the
    // metadata.
    InvestigationEvent event{QUuid::createUuid(),
                             QDateTime::currentDateTimeUtc(),
                             u"wifi"_s,
                             EventSeverity::warning,
                             u"net"_s,
                             u"jdoe left HomeNet"_s,
                             Metadata{{u"ssid"_s, MetadataValue(u"HomeNet"_s)}}};
    InvestigationEvent expectedEvent = event;
    expectedEvent.summary = u"<user> left "_s + kHomeNetToken;
    expectedEvent.metadata = Metadata{{u"ssid"_s, MetadataValue(kHomeNetToken)}};
    EXPECT_EQ(redactor.redact(event, findingReport), expectedEvent);
    EXPECT_EQ(findingReport.counts, (Counts{{u"username"_s, 2}, {u"ssid"_s, 2}}));
}

TEST(RedactionReport, RecordMergeTotalAndJson)
{
    RedactionReport report;
    // Counts of zero or less are ignored and create no entry. Otherwise the report would no longer
    // be empty and its JSON would list kinds that were not redacted.
    report.record(RedactionKind::email, 0);
    report.record(RedactionKind::mac, -3);
    EXPECT_TRUE(report.isEmpty());
    EXPECT_EQ(report.total(), 0);
    EXPECT_EQ(toJson(report).dump(), R"({"counts":{}})");

    report.record(RedactionKind::email, 2);
    RedactionReport other;
    other.record(RedactionKind::email, 1);
    other.record(RedactionKind::ipv6, 4);
    // Merging adds kind by kind: 2 and 1 make 3 e-mails, the 4 IPv6 addresses are new to this
    // report, and the total is 7.
    report.merge(other);
    EXPECT_EQ(report.counts, (Counts{{u"email"_s, 3}, {u"ipv6"_s, 4}}));
    EXPECT_EQ(report.total(), 7);

    const Result<RedactionReport> decoded = redactionReportFromJson(toJson(report));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, report);
    // Decoding is strict: an object without counts is an error rather than an empty report, and a
    // fractional count is refused rather than rounded.
    EXPECT_FALSE(redactionReportFromJson(nlohmann::json::object()).ok());
    EXPECT_FALSE(redactionReportFromJson(nlohmann::json{{"counts", {{"email", 1.5}}}}).ok());

    // Each kind must survive the way to its name and back, because the counts are stored under
    // these names. The lookup is case-sensitive, and a new kind means raising the number below.
    for (const RedactionKind kind : allRedactionKinds()) {
        EXPECT_EQ(redactionKindFromString(toString(kind)), kind);
    }
    EXPECT_EQ(allRedactionKinds().size(), 11);
    EXPECT_FALSE(redactionKindFromString(u"Email"_s));
}

TEST(RedactionContext, CurrentGathersNamesAndKeepsOneSalt)
{
    const std::shared_ptr<Defaults> defaults = Defaults::inMemory();
    MachineNames names;
    names.localHostName = u"janes-box"_s;
    names.computerName = u"Jane's Mac mini"_s;
    names.loginName = u"jd"_s;
    names.fullName = u"Jane Doe"_s;

    // One machine yields several spellings. The local name is listed with and without .local, and
    // the computer name with its blanks and again with hyphens in their place, so either form is
    // found in a text.
    const RedactionContext first =
        RedactionContext::current(u"C02ABC123XYZ"_s, {u"HomeNet"_s}, *defaults, names);
    EXPECT_EQ(first.hostnames, (QStringList{u"janes-box"_s, u"janes-box.local"_s,
                                            u"Jane's Mac mini"_s, u"Jane's-Mac-mini"_s}));
    EXPECT_EQ(first.serials, QStringList{u"C02ABC123XYZ"_s});
    EXPECT_EQ(first.usernames, QStringList{u"jd"_s}); // always one entry, however short
    EXPECT_EQ(first.fullNames, QStringList{u"Jane Doe"_s});
    EXPECT_EQ(first.ssids, QStringList{u"HomeNet"_s});
    const Regex uuid(u"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"_s);
    EXPECT_TRUE(uuid.matches(first.ssidSalt).valueOr(false)) << first.ssidSalt.toStdString();
    // The first call creates the salt and stores it under this key. Tokens for one network name
    // match across runs only as long as the stored salt is reused, which the second context
    // confirms.
    EXPECT_EQ(defaults->stringValue(RedactionContext::kSaltDefaultsKey.toString()), first.ssidSalt);

    MachineNames bare;
    bare.localHostName = u"ab"_s; // too short itself; "ab.local" is long enough
    bare.loginName = u"someone"_s;
    // Uses the same defaults, so the salt must come back unchanged although the names differ. The
    // absent serial number and the empty computer and full names add no entries; an empty literal
    // in the lists would have nothing to stand for.
    const RedactionContext second = RedactionContext::current(std::nullopt, {}, *defaults, bare);
    EXPECT_EQ(second.hostnames, QStringList{u"ab.local"_s});
    EXPECT_TRUE(second.serials.isEmpty());
    EXPECT_TRUE(second.fullNames.isEmpty());
    EXPECT_EQ(second.ssidSalt, first.ssidSalt);

    // A stored salt is taken as it is, without asking for the UUID form. Replacing one that looks
    // unusual would change the tokens of known networks.
    defaults->setString(RedactionContext::kSaltDefaultsKey.toString(), u"anything at all"_s);
    EXPECT_EQ(RedactionContext::current(std::nullopt, {}, *defaults, bare).ssidSalt,
              u"anything at all"_s);
}

TEST(MachineNames, ParsesMachineInfoGecosAndHostnames)
{
    struct PrettyCase
    {
        const char* name;
        QByteArray text;
        std::optional<QString> expected;
    };
    // The escapes are doubled for C++: the file itself holds \" inside the quotes, and the parser
    // has to drop the backslash. A name made of blanks counts as none, and the last case ends
    // without a line break, so the final line must be read too.
    const PrettyCase pretty[] = {
        {"absent", "CHASSIS=laptop\n", std::nullopt},
        {"double quoted with escapes", "PRETTY_HOSTNAME=\"Jane's \\\"Box\\\"\"\n",
         u"Jane's \"Box\""_s},
        {"single quoted", "PRETTY_HOSTNAME='Studio Mac'\nCHASSIS=desktop\n", u"Studio Mac"_s},
        {"bare, later assignment wins", "PRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=second\n",
         u"second"_s},
        {"blank", "PRETTY_HOSTNAME=\"  \"\n", std::nullopt},
        {"UTF-8", "PRETTY_HOSTNAME=\"Caf\xc3\xa9 Mac\"", u"Café Mac"_s},
    };
    for (const PrettyCase& c : pretty) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prettyHostnameFromMachineInfo(c.text), c.expected);
    }
    // The full name is the part before the first comma, and by the old passwd convention an
    // ampersand stands for the login name with a capital first letter, so "& Smith" with login
    // "jane" gives "Jane Smith". An empty field gives an empty string, whereas an unusable host
    // name gives no value at all.
    EXPECT_EQ(fullNameFromGecos(u"Jane Doe,Room 1,555,"_s, u"jdoe"_s), u"Jane Doe"_s);
    EXPECT_EQ(fullNameFromGecos(u"& Smith"_s, u"jane"_s), u"Jane Smith"_s);
    EXPECT_EQ(fullNameFromGecos(u",,,"_s, u"jdoe"_s), u""_s);
    EXPECT_EQ(localHostNameFromHostname(u"janes-box.corp.example"_s), u"janes-box"_s);
    EXPECT_EQ(localHostNameFromHostname(u"localhost"_s), std::nullopt);
    EXPECT_EQ(localHostNameFromHostname(u""_s), std::nullopt);
}

TEST(MachineNames, CurrentReadsThisMachine)
{
    test::TempDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(u"etc"_s));
    QFile info(root.file(u"etc/machine-info"_s));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write("PRETTY_HOSTNAME=\"Test Box\"\n");
    // Closing writes out the buffered text, so it has to happen before the names are read from
    // this directory.
    info.close();
    // qgetenv returns an empty array for an unset variable as well as for an empty one, so this
    // flag is needed to put back the right state.
    const bool wasSet = qEnvironmentVariableIsSet("OLVANE_ROOT");
    const QByteArray previous = qgetenv("OLVANE_ROOT");
    qputenv("OLVANE_ROOT", root.path().toUtf8());
    // Read between setting and restoring the variable, with the checks after both. A failed
    // expectation then cannot leave later tests pointed at the temporary directory.
    const MachineNames names = MachineNames::current();
    if (wasSet) {
        qputenv("OLVANE_ROOT", previous);
    } else {
        qunsetenv("OLVANE_ROOT");
    }
    EXPECT_EQ(names.computerName, u"Test Box"_s);
    EXPECT_FALSE(names.loginName.isEmpty()); // the account running the tests
}

// ---- the fast path against the plain one ------------------------------------------------------

QString randomText(std::mt19937& rng)
{
    static const QStringList fragments = {
        u" "_s,
        u"\n"_s,
        u"\r\n"_s,
        u"\t"_s,
        u"  \n  "_s,
        u"."_s,
        u":"_s,
        u"-"_s,
        u"'"_s,
        u"\u2019"_s,
        u"\""_s,
        u"="_s,
        u"@"_s,
        u"/"_s,
        u"_"_s,
        u"x"_s,
        u"A"_s,
        u"7"_s,
        u"Bearer "_s,
        u"bearer\n"_s,
        u"BEARER\t"_s,
        u"abcdEFGH1234"_s,
        u"Authorization: "_s,
        u"password="_s,
        u"PASSWD : "_s,
        u"api-key\n=\n"_s,
        u"token:"_s,
        u"secret "_s,
        u"\"quoted value\""_s,
        u"'single'"_s,
        u"\"open quote"_s,
        u"eyJhbGciOi.eyJzdWIiO.sig"_s,
        u"eyJ"_s,
        u"jane@corp.local"_s,
        u"a.b@c.de"_s,
        u"@@"_s,
        u"x@y"_s,
        u".com"_s,
        u"/Users/jane"_s,
        u"/Users/Shared"_s,
        u"/home/bob"_s,
        u"/Users/<user>"_s,
        u"printer.local"_s,
        u"HOST.LOCAL"_s,
        u"HomeNet"_s,
        u"homenet"_s,
        u"Office"_s,
        u"C02ABC123XYZ"_s,
        u"janes-box"_s,
        u"Studio Mac"_s,
        u"Jane Doe"_s,
        u"Jane's"_s,
        u"Jane\u2019s"_s,
        u"jdoe"_s,
        u"user"_s,
        u"<user>"_s,
        u"<name>"_s,
        u"ssid#a125cb"_s,
        u"Tom Smith's MacBook"_s,
        u"Check Anna's iPhone"_s,
        u"Apple's Magic Mouse"_s,
        u"Chris' iPad"_s,
        u"3c:22:fb:12:34:56"_s,
        u"3C-22-FB-12-34-56"_s,
        u"fe80::1%en0"_s,
        u"2001:db8::1"_s,
        u"::1"_s,
        u"1:2:3:4:5"_s,
        u"12:34:56"_s,
        u"10.0.0.1"_s,
        u"192.168.1.20"_s,
        u"8.8.8.8.443"_s,
        u"300.1.1.1.80"_s,
        u"1.2.3.4.5"_s,
        u"ip-10-0-1-23"_s,
        u"172.20.1.1"_s,
        u"ABCD1234EF"_s,
        u"e3b0c44298fc1c149afbf4c8996fb924"_s,
        u"QWxhZGRpbjpvcGVuIHNlc2FtZQ1234567890abcd"_s,
        u"\u00DF"_s,
        u"\u017F"_s,
        u"\u212A"_s,
        u"\uFB01"_s,
        u"Gro\u00DF"_s,
        u"e\u0301"_s,
        u"\u00E9"_s,
        u"\u0661\u0662"_s,
        u"\u00A0"_s,
        u"\u202F"_s,
        u"\u2028"_s,
        u"\U0001F600"_s,
        u"K"_s,
        u"Pa\u017F\u017Fword="_s,
        u"1"_s,
        u"23"_s,
        u"255"_s,
        u"0f"_s,
        u"ab"_s,
        u"::"_s,
        u"s"_s,
        u"S"_s,
        u"ssid#"_s,
        u"a-b-c-"_s,
        u"-Anna-Bob-"_s,
        u"Ann-Bo"_s,
        u"\U00010400-"_s,
        u"3-"_s,
        u"eyJeyJabcde"_s,
        u"eyJabcde."_s,
        u"abcde.x-eyJ"_s,
        u"_a-b"_s,
        u".local"_s,
        u"K-\u017F-"_s,
        u"1.2.3.4"_s,
        u"1234.5.6.7"_s,
        u".56789"_s,
        u"9."_s,
        u"0.0."_s,
        u"aa:bb:cc:dd:ee:ff"_s,
        u"0A-"_s,
        u"deadBEEF0123456789abcdef"_s,
        u"0123456789"_s,
        u"g"_s,
        u"\uFF11"_s,
        u"\U0001D7CE"_s,
        u"\u0300"_s,
        u"\u200D"_s,
        u"<hex>"_s,
        u"<link-local>"_s,
        u"fe80::<link-local>"_s,
        u"172.\u0661\U0001D7CE.x.x"_s,
        u"172.16.x.x"_s,
        u"10.x.x.x"_s,
        u"100.64.x"_s,
        u".x.x"_s,
        u"ssid#abcdef"_s,
        u"<ipv6"_s,
        u"%"_s,
        u"%eth0"_s,
        u"1:2:3:4:5:6:7:8"_s,
        u":::"_s,
        u"API_KEY"_s,
        u"client-secret"_s,
        u"AccessKey="_s,
        u"/home/"_s,
    };
    // Both ends of these ranges are included, hence the size minus one. A count of 0 gives an
    // empty text. The standard fixes the output of mt19937 but not how a distribution uses it, so
    // a seed repeats its texts with the same standard library and may give others elsewhere.
    std::uniform_int_distribution<int> count(0, 30);
    std::uniform_int_distribution<qsizetype> pick(0, fragments.size() - 1);
    QString text;
    for (int i = count(rng); i > 0; --i) {
        text += fragments.at(pick(rng));
    }
    return text;
}

TEST(Redactor, FastPathEqualsThePlainPathWhereHandMatchersBacktrack)
{
    // Places where the pattern engine gives characters back or looks around: the matchers that
    // stand in for it on ASCII lines must end and start exactly where it does.
    const QString texts[] = {
        u"fe80::1%etab:cd::1 and fe80::2%eth0: x"_s,
        u"zone fe80::1%ab, 2001:db8::1%, 1:2:3:4:5:6:7:8:9 ::1:: :::1 a::b::c"_s,
        u"1.2.3.4.5 1.2.3.4.567890 1234.5.6.7 1.2.3.4. 1.2.3.4.5.6 .1.2.3.4 8.8.8.8.443"_s,
        u"a1.2.3.4 _10.0.0.1 10.0.0.1x 10.0.0.1_ 3c:22:fb:12:34:56:78 g3c-22-fb-12-34-56"_s,
        u"_host.local x-_y.local a-b.local.c HOST.LOCALE h.local_ h.local-x"_s,
        u"key e3b0c44298fc1c149afbf4c8996fb924g e3b0c44298fc1c149afbf4c8996fb924_ -e3b0c44298fc1c149afbf4c8996fb9240-"_s,
        u"/Users/ /home/a:b /Users/\"x /home/bob/Users/jane"_s,
        u"api_key=1 api-key : '2' apikey=\"3\"x accesskey =\n\n 4 client_secret= \"open\nquote\" tokens=5"_s,
        u"password=\"unclosed\npwd:\n'a b'c PASSWORD\t:\t\"\" secret=: xsecret=1 token=\r\n"_s,
        u"172.1.x.x 172.1234.x.x 10.x.x.x.x <link-local> fe80::<link-local> ssid#abcdeg ssid#ABCDEF"_s,
        u"Caf\u00E9 10.0.0.1 3c:22:fb:12:34:56 fe80::1 e\u0301.local"_s,
        u"\u00E9 -Anna-Bob-\u200DHOST.LOCAL a-b-\u00AD-c.local"_s,
        // Literals, key words and addresses matched by hand on ASCII texts: every case, glued
        // to letters, digits or underscores, repeated, and at both ends of the text.
        u"jdoe"_s,
        u"JDOE jdoe1 xjdoe _jdoe_ jdoejdoe jdoe-jdoe jdoe.jdoe Jdoe\njdoe"_s,
        u"JANES-BOX.LOCAL.x janes-box.localx janes-boxjanes-box sTuDiO mAc studio-MAC"_s,
        u"OFFICE homenet2 c02abc123xyz jane doe\tJane  Doe JANE DOE's jdoe caf\u00E9 JDOE"_s,
        u"Bearer\n\tabcdefgh xbearer abcdefghij _bearer abcdefghij bearer abcdefg"_s,
        u"BEARER a.b~c+d/e=f- bearerbearer 12345678 Bearer Bearer 12345678 bearer\n\n12345678"_s,
        u"a@b.co x.y+z%w-@d-e.f.gh a@b.c a@@b.com @b.com a.@b..cd a@b.c1.de a@b.com-x"_s,
        u"jane@ex.ample.COM. <email>@b.com a@b.com@c.de\nx@y.zz"_s,
    };
    // The second redactor keeps private addresses. Both modes are compared because they treat the
    // same IPv4 match differently, and the shortcut has to agree with the plain path in each.
    const Redactor redactors[] = {Redactor(testContext(), false), Redactor(testContext(), true)};
    for (const QString& text : texts) {
        for (const Redactor& redactor : redactors) {
            RedactionReport fast;
            RedactionReport plain;
            EXPECT_EQ(redactor.redact(text, fast),
                      detail::redactWithoutShortcuts(redactor, text, plain))
                << text.toStdString();
            EXPECT_EQ(fast, plain) << text.toStdString();
        }
    }
}

TEST(Redactor, FastPathEqualsThePlainPathOnMixedText)
{
    // Seeded, so a failure repeats; each text is a few dozen fragments that sit at the edges of
    // the line scan's shortcuts.
    constexpr int kTexts = 2500;
    // The two added names are not ASCII, so literals that need full case folding are searched for
    // alongside ASCII ones. "Groß" is also a fragment and therefore turns up in the texts.
    RedactionContext context = testContext();
    context.fullNames.append(u"Groß"_s);
    context.hostnames.append(u"Café-Büro"_s);
    const Redactor redactors[] = {Redactor(context, false), Redactor(context, true)};
    std::mt19937 rng(20240611);
    for (int i = 0; i < kTexts; ++i) {
        const QString text = randomText(rng);
        for (const Redactor& redactor : redactors) {
            RedactionReport fast;
            RedactionReport plain;
            const QString fastText = redactor.redact(text, fast);
            const QString plainText = detail::redactWithoutShortcuts(redactor, text, plain);
            // Compared by hand instead of with EXPECT_EQ so that the input is printed with both
            // results and the test stops at the first difference. One broken shortcut could
            // otherwise report thousands of failures.
            if (fastText != plainText || fast != plain) {
                ADD_FAILURE() << "input: " << text.toStdString()
                              << "\nfast:  " << fastText.toStdString()
                              << "\nplain: " << plainText.toStdString();
                return;
            }
        }
    }
}

// A line changed after its first characters is scanned again from the last resume point before
// the change; what it finds must be what a scan from the start finds.
TEST(LineScan, ResumingAfterAnUnchangedStartFindsWhatAWholeScanFinds)
{
    // The literals are entered in lower case although the lines below contain "Jane Doe", so the
    // scan is expected to match without regard to case. The serial-like run in one case,
    // C02ABC123XY, is one character short of the second literal and must not be taken for it.
    redaction::ScanTables tables;
    tables.addLiteral(u"jane doe", 0);
    tables.addLiteral(u"c02abc123xyz", 1);
    const QString pad = u"0123456789 abcdefghijklmnopqrstuvwxyz 0123456789 "_s; // past a point
    struct Case
    {
        const char* name;
        QString before;
        QString after;
    };
    // In each pair the change falls where a scan could depend on text before it: inside an address
    // chain, across the blank of a name, or after a possessive whose device word comes later. One
    // pass of the padding is 49 characters, so repeating it moves the change past several resume
    // points. The last pair also shortens the line, so nothing found beyond the new end may be
    // carried over.
    const Case cases[] = {
        {"a secret right after a replaced one", pad + u"Bearer abc.def Bearer ghi"_s,
         pad + u"Bearer <token> Bearer ghi"_s},
        {"an address chain begun before the point", pad + u"10.1.2.3 x"_s,
         pad + u"10.1.2.<ipv4>"_s},
        {"a serial run ending at the point", pad + u"C02ABC123XY "_s + pad + u"x"_s,
         pad + u"C02ABC123XY "_s + pad + u"<email>"_s},
        {"a literal across a space", pad + u"Jane Doe x"_s, pad + u"Jane Doe <user>"_s},
        {"a possessive ending before the point", pad + u"Jane's "_s + pad + u"Mac"_s,
         pad + u"Jane's "_s + pad + u"<name>"_s},
        {"a MAC chain across the change", pad + u"aa:bb:cc:dd:ee:ff"_s,
         pad + u"aa:bb:cc:dd:ee:<mac>"_s},
        {"non-ASCII before the point", u"Café "_s + pad + u"token=1"_s,
         u"Café "_s + pad + u"token=<secret>"_s},
        {"more points than slots", pad + pad + pad + pad + pad + u"a@b.example"_s,
         pad + pad + pad + pad + pad + u"<email>"_s},
        {"a change before every point", u"x "_s + pad + pad, u"<x> "_s + pad + pad},
        {"a shorter line", pad + pad + u"end"_s, pad.left(40)},
    };
    // Returns the length of the common start, which tells the rescan how much of the old scan it
    // may rely on. For the address chain that is 49 characters of padding plus the 7 of "10.1.2.",
    // so 56. A value that is too large would let it reuse findings from changed text.
    const auto unchangedOf = [](const QString& a, const QString& b) {
        qsizetype n = 0;
        while (n < a.size() && n < b.size() && a.at(n) == b.at(n)) {
            ++n;
        }
        return n;
    };
    // Scans the new line from its start, then again by resuming from the scan of the old line, and
    // compares both the flags and the literals found. The whole scan serves as the reference, so
    // no expected findings have to be written out.
    const auto check = [&](const QString& before, const QString& after) {
        const redaction::LineScan whole = redaction::scanLine(after, tables);
        const redaction::LineScan resumed = redaction::rescanLine(
            after, tables, redaction::scanLine(before, tables), unchangedOf(before, after));
        return whole.flags == resumed.flags && whole.literals == resumed.literals;
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(check(c.before, c.after)) << c.name;
    }

    // Seeded edits of the mixed texts: a span of a line replaced by a marker or a fragment.
    std::mt19937 rng(20261217);
    // The edit below picks with a remainder of 10, which is the number of entries here, so the two
    // must be changed together. The empty entry makes the edit a pure deletion.
    const QStringList inserts = {u"<ipv4>"_s, u"<email>"_s, u""_s,      u"x"_s,        u" "_s,
                                 u"1.2"_s,    u"'s Mac"_s,  u"aa:bb"_s, u"Jane Doe"_s, u"token="_s};
    for (int i = 0; i < 3000; ++i) {
        // The scan works on single lines, so the text is split at \n first. A \r before it stays
        // at the end of its line and is scanned with it.
        for (const QString& line : randomText(rng).split(u'\n')) {
            // Adding 1 allows a position at the very end of the line and avoids a remainder by
            // zero for an empty one. The length is limited to what follows: at position 4 of 10
            // characters it lies between 0 and 6. Length 0 makes the edit an insertion.
            const auto at = qsizetype(rng() % std::size_t(line.size() + 1));
            const auto length = qsizetype(rng() % std::size_t(line.size() - at + 1));
            const QString after = QString(line).replace(at, length, inserts.at(rng() % 10));
            if (!check(line, after)) {
                ADD_FAILURE() << "before: " << line.toStdString()
                              << "\nafter:  " << after.toStdString();
                return;
            }
        }
    }
}

// The key-word scan looks only where a key word's last two letters are, eight characters at a
// time where it can: every key word, in any case, glued to other letters, several in one block
// or at the ends of a line, must still be found where it ends, once.
TEST(LineScan, SecretWordEndsFindsEveryKeyWordWhereItEnds)
{
    // An end is the offset just past the word's last letter, counted in UTF-16 units from the
    // start of the line. "password passwd" gives 8 and 15, as the second word starts at 9 and has
    // six letters.
    struct Case
    {
        const char* name;
        QString line;
        QList<qsizetype> ends;
    };
    const Case cases[] = {
        {"each word alone",
         u"password passwd pwd secret token key authorization"_s,
         {8, 15, 19, 26, 32, 36, 50}},
        {"upper and mixed case",
         u"PASSWORD PwD SeCrEt TOKEN KEY AUTHORIZATION"_s,
         {8, 12, 19, 25, 29, 43}},
        {"glued to letters and punctuation",
         u"api_key=1 mytoken:2 \"db-password\"=3"_s,
         {7, 17, 32}},
        {"a word at the start and at the end", u"keyvalue apikey"_s, {3, 15}},
        {"the shortest words on their own", u"key"_s, {3}},
        {"several within eight characters", u"xkey:key pwd=pwd,token"_s, {4, 8, 12, 16, 22}},
        {"only the last letters", u"ey rd wd et en on yd nd td dd"_s, {}},
        {"near misses", u"keys tokens passwords secrets pw d k ey"_s, {3, 10, 20, 28}},
        {"non-ASCII before and inside", u"\u00e9token t\u00f6ken key"_s, {6, 16}},
        {"a sign that folds to a letter is not one here", u"\u212aey tokeN"_s, {9}},
        {"empty", u""_s, {}},
    };
    for (const Case& c : cases) {
        // Copied into a QList so that the whole sequence is compared at once. That also checks the
        // order and that no end is reported twice, which could happen where two blocks of eight
        // characters meet.
        const redaction::Offsets found = redaction::secretWordEnds(c.line);
        EXPECT_EQ(QList<qsizetype>(found.begin(), found.end()), c.ends) << c.name;
    }
}

} // namespace
} // namespace olvane
