// lpstat output parsers, the IPP state-reason exchange's bytes, and the printer merge.
#include "app/observation/PrintParsing.h"

#include "base/text/TextUnits.h"
#include "base/text/Trim.h"
#include "base/text/Utf8.h"

#include <QtEndian>

#include <algorithm>
#include <charconv>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

/// Splits at single spaces, dropping empty pieces; after `maxSplits` pieces the rest of the line,
/// from just after the separator that ended the last piece, is one more piece.
QStringList splitSpaces(const QString& line, qsizetype maxSplits)
{
    // With a limit of 2, "a b  c d" gives "a", "b" and " c d": the remainder keeps any further
    // spaces as they are.
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] != u' ') {
            continue;
        }
        const bool appended = i > start;
        if (appended) {
            pieces.append(line.mid(start, i - start));
        }
        // The start moves past the space before the limit is tested, so the remainder does not
        // begin with the separator that ended the last piece.
        start = i + 1;
        if (appended && pieces.size() == maxSplits) {
            break;
        }
    }
    if (start < line.size()) {
        pieces.append(line.mid(start));
    }
    return pieces;
}

/// A decimal integer with an optional sign that fits in 64 bits.
std::optional<std::int64_t> decimal(const QString& text)
{
    // Characters outside Latin-1 are either dropped, which the size comparison catches, or
    // replaced by a character that from_chars refuses.
    const auto latin = text.toLatin1();
    if (text.isEmpty() || latin.size() != text.size()) {
        return std::nullopt;
    }
    const char* begin = latin.constData();
    const char* end = begin + latin.size();
    // from_chars takes a minus sign but no plus, so the plus is skipped by hand. Without the
    // second check "+-5" would then be read as -5.
    if (*begin == '+') {
        ++begin;
        if (begin == end || *begin == '-') {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // Overflow sets the error code, and an unread rest such as the "kb" of "12kb" leaves ptr short
    // of the end; both give nothing.
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

PrinterInfo::Status statusOfStateText(const QString& stateText)
{
    // The prefixes are lower case and compared exactly, so the caller must lower the text first.
    // Text such as "idle.  enabled since" matches on its first word alone.
    const std::pair<QStringView, PrinterInfo::Status> prefixes[] = {
        {u"idle", PrinterInfo::Status::idle},
        {u"processing", PrinterInfo::Status::printing},
        {u"stopped", PrinterInfo::Status::stopped},
        {u"offline", PrinterInfo::Status::offline},
    };
    for (const auto& [prefix, status] : prefixes) {
        if (stateText.startsWith(prefix)) {
            return status;
        }
    }
    return PrinterInfo::Status::unknown;
}

const QMap<QString, QString>& reasonTexts()
{
    // The keys carry no severity suffix, because describeStateReason removes it before looking
    // here. A key added with "-error" would never be found.
    static const QMap<QString, QString> table = {
        {u"media-empty"_s, u"out of paper"_s},
        {u"media-low"_s, u"paper running low"_s},
        {u"media-jam"_s, u"paper jam"_s},
        {u"media-needed"_s, u"paper tray empty — please load paper"_s},
        {u"toner-empty"_s, u"toner or ink is empty"_s},
        {u"toner-low"_s, u"toner or ink is running low"_s},
        {u"marker-supply-empty"_s, u"ink or toner supply is empty"_s},
        {u"marker-supply-low"_s, u"ink or toner supply is running low"_s},
        {u"door-open"_s, u"a cover or door is open"_s},
        {u"cover-open"_s, u"a cover is open"_s},
        {u"output-area-full"_s, u"output tray is full"_s},
        {u"input-tray-missing"_s, u"paper tray is missing"_s},
        {u"offline"_s, u"printer is offline"_s},
        {u"shutdown"_s, u"printer has shut down unexpectedly"_s},
        {u"connecting-to-device"_s, u"printer is not responding"_s},
        {u"paused"_s, u"printer is paused"_s},
    };
    return table;
}

void appendAttribute(QByteArray& out, char tag, const QByteArray& name, const QByteArray& value)
{
    // Each attribute is a tag byte, a two-byte big-endian name length, the name, a two-byte value
    // length and the value. "attributes-charset" with "utf-8" takes 1 + 2 + 18 + 2 + 5 = 28 bytes.
    // The casts would cut a length above 65535, so callers must keep names and values within that.
    char length[2];
    out.append(tag);
    qToBigEndian<quint16>(quint16(name.size()), length);
    out.append(length, 2);
    out.append(name);
    qToBigEndian<quint16>(quint16(value.size()), length);
    out.append(length, 2);
    out.append(value);
}

} // namespace

namespace Lpstat {

std::optional<QString> parseDefaultDestination(const QString& output)
{
    // A matching line with nothing after the colon gives an empty string, whereas output without
    // such a line gives no value.
    for (const auto& line : output.split(u'\n')) {
        if (line.startsWith(u"system default destination:")) {
            return trimmedWhitespace(line.mid(line.lastIndexOf(u':') + 1));
        }
    }
    return std::nullopt;
}

QMap<QString, LpstatPrinterState> parsePrinterStates(const QString& output)
{
    QMap<QString, LpstatPrinterState> states;
    // The queue that following indented lines belong to. A recognised printer line sets it and any
    // other unindented line with text clears it; blank lines leave it alone.
    std::optional<QString> current;
    bool currentDisabled = false;
    for (const auto& line : output.split(u'\n')) {
        if (line.startsWith(u"printer ")) {
            const auto rest = line.mid(8);
            const auto pieces = rest.split(u" is "_s);
            // Cleared before the line is interpreted, so that a printer line in an unrecognised
            // form cannot pass its indented lines to the previous queue.
            current.reset();
            currentDisabled = false;
            if (pieces.size() >= 2) {
                current = trimmedWhitespace(pieces[0]);
                // "Office is idle.  enabled since Mon" splits into "Office" and the state text,
                // which begins with "idle". A second line for the same queue replaces the entry,
                // including its reason.
                states[*current] = {statusOfStateText(pieces[1].toLower()), std::nullopt};
                continue;
            }
            // CUPS writes a printing queue as "<name> now printing <job>." and a stopped one as
            // "<name> disabled since <date> -"; neither holds " is ".
            const std::pair<QString, PrinterInfo::Status> forms[] = {
                {u" now printing "_s, PrinterInfo::Status::printing},
                {u" disabled since "_s, PrinterInfo::Status::stopped},
            };
            for (const auto& [marker, status] : forms) {
                const auto at = rest.indexOf(marker);
                // A marker at position 0 would leave no queue name before it, so it does not
                // count.
                if (at > 0) {
                    current = trimmedWhitespace(rest.left(at));
                    states[*current] = {status, std::nullopt};
                    // Only the "disabled since" form lets a plain indented message become the
                    // reason; a queue read as "is stopped" needs a "reason:" line.
                    currentDisabled = status == PrinterInfo::Status::stopped;
                    break;
                }
            }
            continue;
        }
        if ((line.startsWith(u'\t') || line.startsWith(u"    ")) && current) {
            const auto trimmed = trimmedWhitespace(line);
            if (trimmed.toLower().startsWith(u"reason:")) {
                const auto reason = trimmedWhitespace(trimmed.mid(7));
                // An explicit reason overwrites what is there, so the last non-empty one wins and
                // also replaces a plain message taken earlier. A plain message is stored only
                // while there is no reason, so the first of those wins.
                if (!reason.isEmpty()) {
                    states[*current].reason = reason;
                }
            } else if (currentDisabled && !states[*current].reason && !trimmed.isEmpty() &&
                       trimmed != u"reason unknown") {
                // The message CUPS prints under a disabled queue says why it was stopped.
                states[*current].reason = trimmed;
            }
            continue;
        }
        if (!trimmedWhitespace(line).isEmpty()) {
            current.reset();
            currentDisabled = false;
        }
    }
    return states;
}

QMap<QString, bool> parseAcceptingStates(const QString& output)
{
    QMap<QString, bool> accepting;
    for (const auto& line : output.split(u'\n')) {
        const auto pieces = splitSpaces(line, 2);
        if (pieces.size() >= 2) {
            // "Office accepting requests since Mon" has "accepting" as its second word and gives
            // true; "Office not accepting requests" has "not" there and gives false.
            accepting[pieces[0]] = pieces[1] == u"accepting";
        }
    }
    return accepting;
}

QList<PrintJob> parseJobs(const QString& output)
{
    QList<PrintJob> jobs;
    for (const auto& rawLine : output.split(u'\n')) {
        const auto line = trimmedWhitespace(rawLine);
        if (line.isEmpty() || line.startsWith(u"no entries")) {
            continue;
        }
        const auto pieces = splitSpaces(line, 4);
        if (pieces.isEmpty()) {
            continue;
        }
        const auto& identifier = pieces[0];
        // Queue names may contain hyphens themselves, so the last one separates the number:
        // "Front-Desk-12" is job "12" on "Front-Desk". An identifier without a hyphen is skipped.
        const auto hyphen = identifier.lastIndexOf(u'-');
        if (hyphen < 0) {
            continue;
        }
        // The division rounds down: 2048 bytes are 2 KB, 1500 are 1 and 500 are 0. A missing or
        // non-numeric size leaves this empty and the job is still listed.
        std::optional<std::int64_t> sizeKB;
        if (pieces.size() > 2) {
            if (const auto bytes = decimal(pieces[2])) {
                sizeKB = *bytes / 1024;
            }
        }
        jobs.append(PrintJob{identifier.mid(hyphen + 1), identifier.left(hyphen), identifier,
                             pieces.size() > 1 ? pieces[1] : u"unknown"_s, PrintJob::State::pending,
                             sizeKB});
    }
    return jobs;
}

QMap<QString, std::int64_t> countJobsByPrinter(const QList<PrintJob>& jobs)
{
    QMap<QString, std::int64_t> counts;
    for (const auto& job : jobs) {
        // A new key starts at zero. Queues without jobs get no entry, which mergePrinters reads as
        // zero.
        ++counts[job.printer];
    }
    return counts;
}

} // namespace Lpstat

QString describeStateReason(const QString& reason)
{
    QString keyword = reason;
    // The parts are removed wherever they occur, not just at the end. "media-jam-warning" becomes
    // "media-jam" and is returned as "paper jam (media-jam-warning)", so the original keyword
    // stays visible.
    keyword.remove(u"-error"_s).remove(u"-warning"_s).remove(u"-report"_s);
    const auto found = reasonTexts().constFind(keyword);
    if (found == reasonTexts().constEnd()) {
        return reason;
    }
    return *found + u" ("_s + reason + u')';
}

QList<PrinterInfo> mergePrinters(const QMap<QString, LpstatPrinterState>& states,
                                 const std::optional<QString>& defaultName,
                                 const QMap<QString, bool>& accepting,
                                 const QMap<QString, std::int64_t>& jobCounts,
                                 const QMap<QString, QStringList>& ippReasons)
{
    auto names = states.keys();
    // The map's keys come sorted by UTF-16 unit, which places characters beyond U+FFFF ahead of
    // some below it; sorting again gives code point order. Only queues in the lpstat states become
    // printers, so names found solely in the other maps are ignored.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return scalarLess(a, b); });
    QList<PrinterInfo> printers;
    for (const auto& name : names) {
        const auto state = states.value(name);
        auto status = state.status;
        std::optional<QString> reason;
        const auto ipp = ippReasons.value(name);
        // A reason from lpstat leaves the status as lpstat gave it; only the IPP branch may change
        // it.
        if (state.reason) {
            reason = describeStateReason(*state.reason);
        } else if (!ipp.isEmpty()) {
            const auto withSuffix = [&](QStringView suffix) -> std::optional<QString> {
                for (const auto& keyword : ipp) {
                    if (keyword.endsWith(suffix)) {
                        return keyword;
                    }
                }
                return std::nullopt;
            };
            // For "media-low-report" and "toner-low-warning" there is no error, so the warning is
            // chosen although it comes second. The arguments of value_or are evaluated in any
            // case, so front() relies on this branch having a non-empty list.
            const auto chosen =
                withSuffix(u"-error").value_or(withSuffix(u"-warning").value_or(ipp.front()));
            reason = describeStateReason(chosen);
            // A queue that is printing or offline keeps that status and gains only the reason.
            if (status == PrinterInfo::Status::idle || status == PrinterInfo::Status::unknown) {
                status = PrinterInfo::Status::stopped;
            }
        }
        // A queue missing from the accepting map counts as accepting, and without a default name
        // no printer is marked as default.
        printers.append(PrinterInfo{name, status, defaultName && *defaultName == name, QString(),
                                    QString(), accepting.value(name, true),
                                    jobCounts.value(name, 0), reason});
    }
    return printers;
}

namespace Ipp {

std::optional<QByteArray> getPrinterStateReasonsRequest(const QString& printerUri)
{
    const auto uri = printerUri.toUtf8();
    if (uri.size() > 0xFFFF) {
        return std::nullopt;
    }
    // The length is given explicitly because the bytes include zeros, at which a plain C string
    // would end.
    QByteArray out("\x02\x00\x00\x0B\x00\x00\x00\x01\x01", 9);
    // IPP expects the charset first and the natural language second, ahead of the printer's
    // address, so these calls must keep their order.
    appendAttribute(out, 0x47, "attributes-charset", "utf-8");
    appendAttribute(out, 0x48, "attributes-natural-language", "en");
    appendAttribute(out, 0x45, "printer-uri", uri);
    appendAttribute(out, 0x44, "requested-attributes", "printer-state-reasons");
    out.append('\x03');
    return out;
}

QStringList stateReasons(const QByteArray& body)
{
    QStringList reasons;
    // The walk starts after an eight-byte header, so nine bytes is the least that can hold a tag.
    if (body.size() < 9) {
        return reasons;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(body.constData());
    const qsizetype size = body.size();
    // Reads two bytes as a big-endian number: 0x01 0x02 gives 258. The data is viewed as unsigned
    // because a signed byte from 0x80 up would turn negative. The caller must have checked that
    // both bytes lie within the body.
    const auto u16 = [&](qsizetype at) { return qsizetype(data[at]) << 8 | data[at + 1]; };
    // Kept between attributes because IPP sends the further values of a list with an empty name.
    // After "printer-state-reasons" with "media-empty", a nameless "toner-low" is therefore
    // collected too.
    bool inReasons = false;
    qsizetype at = 8;
    while (at < size) {
        const auto tag = data[at];
        if (tag == 0x03) {
            break;
        }
        // Tags below 0x10 open a group and have no lengths after them, so only the tag byte is
        // passed.
        if (tag < 0x10) {
            ++at;
            continue;
        }
        // Every length is checked against what is left before it is used.
        if (size - (at + 1) < 2) {
            break;
        }
        const auto nameLength = u16(at + 1);
        const auto nameStart = at + 3;
        // The extra 2 covers the value's length field, which is read next. Comparing against the
        // bytes that remain keeps each check within the body.
        if (size - nameStart < nameLength + 2) {
            break;
        }
        const auto valueLength = u16(nameStart + nameLength);
        const auto valueStart = nameStart + nameLength + 2;
        if (size - valueStart < valueLength) {
            break;
        }
        // Text that is not valid UTF-8 counts as empty.
        const QString name = strictUtf8(body.mid(nameStart, nameLength)).value_or(QString());
        const QString value = strictUtf8(body.mid(valueStart, valueLength)).value_or(QString());
        // The position moves on before the value is judged, so skipped attributes also advance the
        // walk.
        at = valueStart + valueLength;
        // A name that does not decode reads as empty, like an absent one.
        if (!name.isEmpty()) {
            inReasons = name == u"printer-state-reasons";
        }
        if (inReasons && tag == 0x44 && !value.isEmpty() && value != u"none") {
            reasons.append(value);
        }
    }
    return reasons;
}

} // namespace Ipp

} // namespace olvane
