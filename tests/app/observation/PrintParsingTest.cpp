// lpstat parsers on written cases, genuine samples and this machine's CUPS; reason texts; the
// printer merge; IPP request bytes and the bounds of the response walker.
#include "app/observation/PrintParsing.h"

#include "tests/support/Fixtures.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Status = PrinterInfo::Status;
using States = QMap<QString, LpstatPrinterState>;

/// The sample's text below its header.
QString sample(const QString& name)
{
    const auto text = QString::fromUtf8(test::fixture(u"cups/"_s + name));
    // The marker includes its line break, so the cut falls exactly at the first character of the
    // next line. Each sample must contain it, because indexOf gives -1 otherwise and the position
    // would mean nothing.
    const auto marker = u"----- sample text begins on the next line -----\n"_s;
    return text.mid(text.indexOf(marker) + marker.size());
}

// LC_ALL=C lpstat -p -d -a -o of a private cupsd with a printing, an idle and a paused queue.
const QString kThisMachine =
    u"printer Busy now printing Busy-1.  enabled since Wed Dec 16 07:58:45 2026\n"
    u"\tWaiting for printer to finish.\n"
    u"printer Idle is idle.  enabled since Wed Dec 16 07:58:45 2026\n"
    u"printer Off disabled since Wed Dec 16 07:58:45 2026 -\n"
    u"\tPaused\n"
    u"system default destination: Idle\n"
    u"Busy accepting requests since Wed Dec 16 07:58:45 2026\n"
    u"Idle accepting requests since Wed Dec 16 07:58:45 2026\n"
    u"Off not accepting requests since Wed Dec 16 07:58:45 2026 -\n"
    u"\tmaintenance\n"
    u"Busy-1                  root              1024   Wed Dec 16 07:58:45 2026\n"
    u"Off-2                   root              1024   Wed Dec 16 07:58:45 2026\n"_s;

// A printer line with a state opens a queue, and the indented lines below belong to it until an
// unindented one follows. The table covers how the state is chosen, which of those lines count as
// a reason, and where a queue ends.
TEST(LpstatParsersTest, PrinterStates)
{
    struct Case
    {
        const char* name;
        QString output;
        States expected;
    };
    // An unfamiliar state text still makes a queue, with status unknown, but a bare "printer
    // Office" makes none, so the reason under it has no owner. Of several labelled reasons the
    // last one counts: "Out of toner" followed by "Jammed" gives "Jammed". The label is matched in
    // either case and needs its colon and some text. A message without a label counts only under a
    // disabled queue, which is why "Paused" is kept and the idle "maintenance" is not; "reason
    // unknown" counts as no reason.
    const Case cases[] = {
        {"idle, stopped and other state texts",
         u"printer Office is idle.  enabled since Jan 01 00:00\n"
         u"printer Lab is stopped.\nprinter Hall is holding new jobs\n"
         u"printer Roof is Offline now\nprinter Cellar is processing\n"_s,
         {{u"Office"_s, {Status::idle, {}}},
          {u"Lab"_s, {Status::stopped, {}}},
          {u"Hall"_s, {Status::unknown, {}}},
          {u"Roof"_s, {Status::offline, {}}},
          {u"Cellar"_s, {Status::printing, {}}}}},
        {"reason lines under a queue",
         u"printer Office is idle.\n\tReason: Out of toner\n    reason:   Jammed  \n"
         u"printer Lab is idle.\n\tReason Out of toner\n\tReason:\n"_s,
         {{u"Office"_s, {Status::idle, u"Jammed"_s}}, {u"Lab"_s, {Status::idle, {}}}}},
        {"an unindented line ends the queue; blank lines do not",
         u"printer Office is idle.\n\n\tReason: kept\nsomething else\n\tReason: lost\n"_s,
         {{u"Office"_s, {Status::idle, u"kept"_s}}}},
        {"idle messages are not reasons",
         u"printer Office is idle.  enabled since Jan 01 00:00\n\tmaintenance\n"_s,
         {{u"Office"_s, {Status::idle, {}}}}},
        {"disabled without a message",
         u"printer Office disabled since Jan 01 00:00 -\n\treason unknown\n"_s,
         {{u"Office"_s, {Status::stopped, {}}}}},
        {"a line without a state form makes no queue",
         u"printer Office\n\tReason: nobody's\n"_s,
         {}},
        {"this machine's CUPS",
         kThisMachine,
         {{u"Busy"_s, {Status::printing, {}}},
          {u"Idle"_s, {Status::idle, {}}},
          {u"Off"_s, {Status::stopped, u"Paused"_s}}}},
        {"sample: disabled, paused and remote",
         sample(u"cups-lpstat-p-disabled-paused-and-remote.txt"_s),
         {{u"laserjet"_s, {Status::stopped, u"Paused"_s}},
          {u"laserjet@printsrv1"_s, {Status::stopped, {}}},
          {u"is1060"_s, {Status::idle, {}}},
          {u"laserjet4"_s, {Status::idle, {}}},
          {u"mopi"_s, {Status::idle, {}}},
          {u"mopi@printsrv1"_s, {Status::idle, {}}}}},
        {"sample: now printing",
         sample(u"cups-lpstat-p-now-printing-and-lpstat-l-o.txt"_s),
         {{u"XV5A"_s, {Status::printing, {}}}}},
        {"sample: disabled USB printer",
         sample(u"cups-lpstat-s-and-d-c-p-disabled-usb.txt"_s),
         {{u"deskjet"_s,
           {Status::stopped,
            u"Unable to open USB device \"usb:/dev/usb/lp0\": No such device"_s}}}},
        {"sample: state messages",
         sample(u"cups-lpstat-t-status-message-lines.txt"_s),
         {{u"cups_pdf"_s, {Status::idle, {}}},
          {u"deduel49"_s, {Status::idle, {}}},
          {u"dehaml0r"_s, {Status::idle, {}}},
          {u"dehaml10"_s, {Status::idle, {}}},
          {u"z600"_s, {Status::idle, {}}}}},
        {"sample: long form",
         sample(u"macos-lpstat-l-p-long-form-offline-report.txt"_s),
         {{u"_4BARCODE_4B_2054K"_s, {Status::idle, {}}},
          {u"_4BARCODE_4B_3044A"_s, {Status::idle, {}}}}},
        {"sample: German dates",
         sample(u"cups-lpstat-t-excerpt-german-locale-dates.txt"_s),
         {{u"LaserJet"_s, {Status::idle, {}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole maps are compared, so a queue too many fails as well as a missing one.
        EXPECT_EQ(Lpstat::parsePrinterStates(c.output), c.expected);
    }
}

TEST(LpstatParsersTest, DefaultDestination)
{
    // The phrase must start the line, so the indented variant gives nothing. The first match wins
    // and the name is trimmed, so a tab before "Lab" and a space after it disappear and the later
    // "Other" is ignored.
    const std::pair<QString, std::optional<QString>> cases[] = {
        {u"system default destination: Office\n"_s, u"Office"_s},
        {u"no system default destination\n"_s, std::nullopt},
        {u"  system default destination: Office\n"_s, std::nullopt},
        {u"system default destination:\tLab \nsystem default destination: Other\n"_s, u"Lab"_s},
        {kThisMachine, u"Idle"_s},
        {sample(u"cups-lpstat-d-default-and-no-default.txt"_s), u"Cups-PDF"_s},
        {sample(u"cups-lpstat-t-status-message-lines.txt"_s), u"cups_pdf"_s},
        {sample(u"cups-lpstat-p-disabled-paused-and-remote.txt"_s), std::nullopt},
    };
    for (const auto& [output, expected] : cases) {
        SCOPED_TRACE(output.toStdString());
        EXPECT_EQ(Lpstat::parseDefaultDestination(output), expected);
    }
}

TEST(LpstatParsersTest, AcceptingStates)
{
    // The input is the full mixed output, so the entries have to be found among printer, default
    // and job lines.
    const auto accepting = Lpstat::parseAcceptingStates(kThisMachine);
    EXPECT_EQ(accepting.value(u"Busy"_s), true);
    EXPECT_EQ(accepting.value(u"Idle"_s), true);
    // The fallback of true matters: value would also give false for a missing key, so only with
    // this fallback does false prove that an entry was stored.
    EXPECT_EQ(accepting.value(u"Off"_s, true), false) << "the word not stands second";
    // Here true is the fallback itself, which shows that no entry exists under this key.
    EXPECT_EQ(accepting.value(u"\tmaintenance"_s, true), true) << "a single word is no entry";
    const auto fromSample =
        Lpstat::parseAcceptingStates(sample(u"cups-lpstat-t-status-message-lines.txt"_s));
    // Without a second argument a missing key gives false, so true proves the entry.
    EXPECT_TRUE(fromSample.value(u"z600"_s));
    EXPECT_TRUE(fromSample.value(u"cups_pdf"_s));
    // Several spaces between the words still count as one separator, while the lone word on the
    // second line adds nothing.
    EXPECT_FALSE(Lpstat::parseAcceptingStates(u"Office   accepting\nOffice\n"_s).isEmpty());
    EXPECT_EQ(Lpstat::parseAcceptingStates(u"Office\n\n"_s), (QMap<QString, bool>{}));
}

TEST(LpstatParsersTest, Jobs)
{
    // Builds the expected job: lpstat's lines carry no state, so a parsed job is pending, and its
    // title is queue, hyphen and id.
    const auto job = [](QString id, QString printer, QString owner,
                        std::optional<std::int64_t> size) {
        return PrintJob{id, printer, printer + u'-' + id, owner, PrintJob::State::pending, size};
    };
    struct Case
    {
        const char* name;
        QString output;
        QList<PrintJob> expected;
    };
    // Sizes go from bytes to whole units of 1024 and truncate toward zero, so 2048 gives 2, 1023
    // gives 0 and -2048 gives -2. A size that does not parse or does not fit in 64 bits leaves the
    // size empty but keeps the job. The id is what follows the last hyphen, so "HP-Laser-7" is job
    // 7 on "HP-Laser", and a first word without a hyphen is no job. A missing owner reads as
    // "unknown".
    const Case cases[] = {
        {"fields",
         u"Office-42 alice 2048 Tue Jun  3 12:32:23 2008\n"_s,
         {job(u"42"_s, u"Office"_s, u"alice"_s, 2)}},
        {"size truncates",
         u"Office-42 alice 1023 today\n"_s,
         {job(u"42"_s, u"Office"_s, u"alice"_s, 0)}},
        {"identifier only", u"  Office-42  \n"_s, {job(u"42"_s, u"Office"_s, u"unknown"_s, {})}},
        {"sizes that are not numbers",
         u"A-1 bob 12kB x\nA-2 bob +2048 x\nA-3 bob -2048 x\nA-4 bob 99999999999999999999 x\n"_s,
         {job(u"1"_s, u"A"_s, u"bob"_s, {}), job(u"2"_s, u"A"_s, u"bob"_s, 2),
          job(u"3"_s, u"A"_s, u"bob"_s, -2), job(u"4"_s, u"A"_s, u"bob"_s, {})}},
        {"skipped lines", u"Office alice 1\nno entries\n\n"_s, {}},
        {"hyphens in the queue name",
         u"HP-Laser-7 carol 0 x\n"_s,
         {job(u"7"_s, u"HP-Laser"_s, u"carol"_s, 0)}},
        {"this machine's CUPS",
         kThisMachine.section(u'\n', 10),
         {job(u"1"_s, u"Busy"_s, u"root"_s, 1), job(u"2"_s, u"Off"_s, u"root"_s, 1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Lpstat::parseJobs(c.output), c.expected);
    }

    const auto longForm =
        Lpstat::parseJobs(sample(u"cups-lpstat-p-now-printing-and-lpstat-l-o.txt"_s));
    // Must stop the test on failure, because the checks below index into the list up to element 7.
    ASSERT_EQ(longForm.size(), 8) << "Alerts and queued-for lines are skipped";
    EXPECT_EQ(longForm[0], job(u"234940"_s, u"XV5A"_s, u"p11adm"_s, 2));
    EXPECT_EQ(longForm[7], job(u"236080"_s, u"XV5A"_s, u"p11adm"_s, 6));
    // All eight jobs belong to one queue, so the count must be a single entry.
    EXPECT_EQ(Lpstat::countJobsByPrinter(longForm), (QMap<QString, std::int64_t>{{u"XV5A"_s, 8}}));
}

TEST(PrintReasonsTest, DescribesKnownKeywordsAndKeepsOtherTexts)
{
    // A known keyword gets a readable text and keeps its original form in parentheses, with or
    // without a severity suffix. Matching is by case: "paused" is translated, while "Paused", as
    // lpstat writes it, passes through, as does any text that is not in the list.
    const std::pair<QString, QString> cases[] = {
        {u"media-empty-error"_s, u"out of paper (media-empty-error)"_s},
        {u"media-low-report"_s, u"paper running low (media-low-report)"_s},
        {u"toner-low-warning"_s, u"toner or ink is running low (toner-low-warning)"_s},
        {u"offline-report"_s, u"printer is offline (offline-report)"_s},
        {u"paused"_s, u"printer is paused (paused)"_s},
        {u"media-needed"_s, u"paper tray empty — please load paper (media-needed)"_s},
        {u"Paused"_s, u"Paused"_s},
        {u"cups-waiting-for-job-completed"_s, u"cups-waiting-for-job-completed"_s},
        {u"Out of toner"_s, u"Out of toner"_s},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(describeStateReason(input), expected);
    }
}

TEST(PrintReasonsTest, MergesLpstatAndIppByPrecedence)
{
    struct Case
    {
        const char* name;
        LpstatPrinterState state;
        QStringList ipp;
        Status status;
        std::optional<QString> reason;
    };
    // Among IPP keywords an error comes before a warning and a warning before the rest, where the
    // first one counts. In the first case "media-low-report" is listed first, yet
    // "media-empty-error" is chosen. Such a reason turns an idle or unknown queue into a stopped
    // one, but leaves printing and offline as they are. When lpstat gave a reason, the keywords
    // are not used at all, so that queue also stays idle.
    const Case cases[] = {
        {"the error keyword wins",
         {Status::idle, {}},
         {u"media-low-report"_s, u"media-empty-error"_s},
         Status::stopped,
         u"out of paper (media-empty-error)"_s},
        {"then a warning",
         {Status::unknown, {}},
         {u"media-low-report"_s, u"toner-low-warning"_s},
         Status::stopped,
         u"toner or ink is running low (toner-low-warning)"_s},
        {"then the first",
         {Status::idle, {}},
         {u"offline-report"_s, u"paused"_s},
         Status::stopped,
         u"printer is offline (offline-report)"_s},
        {"a printing queue stays printing",
         {Status::printing, {}},
         {u"offline-report"_s},
         Status::printing,
         u"printer is offline (offline-report)"_s},
        {"offline stays offline",
         {Status::offline, {}},
         {u"paused"_s},
         Status::offline,
         u"printer is paused (paused)"_s},
        {"lpstat's reason wins over IPP",
         {Status::idle, u"Out of toner"_s},
         {u"media-empty-error"_s},
         Status::idle,
         u"Out of toner"_s},
        {"no reasons", {Status::idle, {}}, {}, Status::idle, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments are the lpstat states, the default queue, the accepting flags, the job
        // counts and the IPP keywords. The empty ones let only state and keywords act here.
        const auto printers =
            mergePrinters({{u"Office"_s, c.state}}, std::nullopt, {}, {}, {{u"Office"_s, c.ipp}});
        ASSERT_EQ(printers.size(), 1);
        EXPECT_EQ(printers[0].status, c.status);
        EXPECT_EQ(printers[0].reason, c.reason);
    }

    // U+1F5A8 is stored as two UTF-16 units that begin with 0xD83D, which is smaller than 0xFF21.
    // A plain QString comparison, which a QMap also uses for its keys, would put it before U+FF21,
    // so the result needs an ordering of its own.
    const auto printers = mergePrinters({{u"b"_s, {Status::idle, {}}},
                                         {u"B"_s, {Status::idle, {}}},
                                         {u"\U0001F5A8"_s, {}},
                                         {u"\uFF21"_s, {}}},
                                        u"b"_s, {{u"B"_s, false}}, {{u"b"_s, 3}}, {});
    QStringList names;
    for (const auto& p : printers) {
        names.append(p.name);
    }
    EXPECT_EQ(names, (QStringList{u"B"_s, u"b"_s, u"\uFF21"_s, u"\U0001F5A8"_s}))
        << "code point order, not UTF-16 order";
    // This queue is missing from the accepting flags and still counts as accepting; only an
    // explicit false, as for "B", turns that off.
    EXPECT_EQ(printers[1], (PrinterInfo{u"b"_s, Status::idle, true, {}, {}, true, 3, {}}));
    EXPECT_FALSE(printers[0].isAccepting);
    EXPECT_FALSE(printers[0].isDefault);
    // A default-constructed state must read as unknown, not as idle.
    EXPECT_EQ(printers[2].status, Status::unknown);
}

QByteArray u16(int value)
{
    // IPP writes its lengths as two bytes with the high byte first, so 18 becomes 00 12.
    char bytes[2];
    qToBigEndian<quint16>(quint16(value), bytes);
    return QByteArray(bytes, 2);
}

QByteArray attribute(char tag, const QByteArray& name, const QByteArray& value)
{
    // The wire order is tag, name length, name, value length, value. An empty name gives the
    // length 00 00, which marks a further value of the attribute before it.
    return QByteArray(1, tag) + u16(int(name.size())) + name + u16(int(value.size())) + value;
}

TEST(IppTest, RequestBytes)
{
    const auto request = Ipp::getPrinterStateReasonsRequest(u"ipp://localhost/printers/Office"_s);
    ASSERT_TRUE(request);
    // Explicit lengths are needed because the literals contain zero bytes, which would otherwise
    // end them early. They are split after each escape because letters such as the "a" of
    // "attributes" are hex digits and would be read as part of it. The first nine bytes are
    // version 2.0, operation 0x000B, request id 1 and the tag that opens the operation attributes.
    const QByteArray expected = QByteArray("\x02\x00\x00\x0B\x00\x00\x00\x01\x01", 9) +
                                QByteArray("\x47\x00\x12"
                                           "attributes-charset"
                                           "\x00\x05"
                                           "utf-8",
                                           28) +
                                QByteArray("\x48\x00\x1B"
                                           "attributes-natural-language"
                                           "\x00\x02"
                                           "en",
                                           34) +
                                QByteArray("\x45\x00\x0B"
                                           "printer-uri"
                                           "\x00\x1F"
                                           "ipp://localhost/printers/Office",
                                           47) +
                                QByteArray("\x44\x00\x14"
                                           "requested-attributes"
                                           "\x00\x15"
                                           "printer-state-reasons",
                                           46) +
                                QByteArray("\x03", 1);
    // Compared as spaced hex so that a failure shows which byte differs.
    EXPECT_EQ(request->toHex(' '), expected.toHex(' '));
    // The parts add up to 9 + 28 + 34 + 47 + 46 + 1 = 165 bytes, which is 156 plus the 9 letters
    // of the host name.
    EXPECT_EQ(request->size(), 156 + qsizetype(sizeof("localhost") - 1));

    const auto spaced =
        Ipp::getPrinterStateReasonsRequest(u"ipp://localhost/printers/Front Desk"_s);
    // The space in the queue name goes into the request as it is, without percent encoding.
    EXPECT_TRUE(spaced->contains("ipp://localhost/printers/Front Desk"));
    // 70,000 characters do not fit a two-byte length, which ends at 65,535, so no request is built
    // rather than one with a wrapped length.
    EXPECT_FALSE(Ipp::getPrinterStateReasonsRequest(QString(70'000, u'x')));
}

TEST(IppTest, ResponseWalkerStaysInsideTheBody)
{
    // Version, status and request id take eight bytes; attribute groups start at the ninth.
    const QByteArray header("\x02\x00\x00\x00\x00\x00\x00\x01", 8);
    const QByteArray operationGroup =
        QByteArray(1, 0x01) + attribute(0x47, "attributes-charset", "utf-8");
    // The second keyword has an empty name and so belongs to the attribute above it; a walker that
    // looked at names alone would miss it.
    const QByteArray reasons = QByteArray(1, 0x04) +
                               attribute(0x44, "printer-state-reasons", "media-low-report") +
                               attribute(0x44, "", "media-empty-error");
    const QByteArray full = header + operationGroup + reasons + QByteArray(1, 0x03);
    const QStringList both = {u"media-low-report"_s, u"media-empty-error"_s};

    struct Case
    {
        const char* name;
        QByteArray body;
        QStringList expected;
    };
    // Each length has to be checked against the bytes that remain, and what was read before a bad
    // one is kept. Cutting five bytes off removes the end tag and four of the last value's 17
    // bytes, so only the first keyword is left. The body cut two bytes into the group ends right
    // after the value tag. Among the later cases, a skipped tag still sets the current attribute,
    // so the nameless "paused" after it counts, while empty, "none" and non-UTF-8 values are left
    // out.
    const Case cases[] = {
        {"two keywords, the second an additional value", full, both},
        {"no end tag", header + operationGroup + reasons, both},
        {"cut inside the second value", full.left(full.size() - 5), {u"media-low-report"_s}},
        {"cut inside a length", full.left(header.size() + operationGroup.size() + 2), {}},
        {"a name length running past the end",
         header + QByteArray(1, 0x04) + QByteArray("\x44\xFF\xFF", 3) + "printer-state-reasons",
         {}},
        {"a value length running past the end",
         header + QByteArray(1, 0x04) + QByteArray(1, 0x44) + u16(21) + "printer-state-reasons" +
             u16(500) + "paused",
         {}},
        {"fewer than 9 bytes", header, {}},
        {"nine bytes", header + QByteArray(1, 0x44), {}},
        {"only none",
         header + QByteArray(1, 0x04) + attribute(0x44, "printer-state-reasons", "none"),
         {}},
        {"an error status without the attribute",
         QByteArray("\x02\x00\x04\x00\x00\x00\x00\x01", 8) + operationGroup + QByteArray(1, 0x03),
         {}},
        {"values after a new attribute are not taken",
         header + reasons + attribute(0x44, "printer-type", "x") + attribute(0x44, "", "paused"),
         both},
        {"a name that is not UTF-8 reads as empty: a further value of the same attribute",
         header + reasons + attribute(0x44, "printer-\xff", "toner-empty-error") +
             attribute(0x44, "", "paused"),
         both + QStringList{u"toner-empty-error"_s, u"paused"_s}},
        {"other tags are skipped but keep the attribute",
         header + QByteArray(1, 0x04) + attribute(0x41, "printer-state-reasons", "odd") +
             attribute(0x44, "", "paused") + attribute(0x44, "", "") +
             attribute(0x44, "", "\xff\xfe"),
         {u"paused"_s}},
        {"the end tag stops the walk", header + QByteArray(1, 0x03) + reasons, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Bad input has no error of its own here: the walker returns what it could read, down to
        // an empty list.
        EXPECT_EQ(Ipp::stateReasons(c.body), c.expected);
    }
}

} // namespace
} // namespace olvane
