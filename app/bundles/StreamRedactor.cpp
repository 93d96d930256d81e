// Redaction of a long text in groups of lines.
#include "app/bundles/StreamRedactor.h"

#include "app/diagnostics/redaction/RedactorRules.h"

#include <QThreadPool>

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

namespace olvane {
namespace {

/// Where the bytes stop that can be decoded now: before an incomplete sequence at the very end,
/// whose meaning depends on the bytes still to come.
qsizetype completeLength(QByteArrayView bytes)
{
    const qsizetype size = bytes.size();
    for (qsizetype i = size - 1; i >= 0 && i >= size - 3; --i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if ((b & 0xC0) == 0x80) {
            continue;
        }
        if (b < 0xC0 || b >= 0xF8) {
            return size;
        }
        const qsizetype need = b >= 0xF0 ? 4 : (b >= 0xE0 ? 3 : 2);
        return size - i < need ? i : size;
    }
    return size;
}

/// Whether `bytes` are the start of one well-formed sequence that the text ended before: one
/// invalid sequence, so one U+FFFD, however many bytes it has.
bool isCutShortSequence(QByteArrayView bytes)
{
    if (bytes.isEmpty()) {
        return false;
    }
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0xC2 || lead > 0xF4) {
        return false;
    }
    const qsizetype need = lead >= 0xF0 ? 4 : (lead >= 0xE0 ? 3 : 2);
    if (bytes.size() >= need) {
        return false;
    }
    for (qsizetype i = 1; i < bytes.size(); ++i) {
        if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) {
            return false;
        }
    }
    if (bytes.size() < 2) {
        return true;
    }
    const auto second = static_cast<unsigned char>(bytes[1]);
    return !((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
             (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F));
}

bool isAscii(QByteArrayView bytes)
{
    // Eight bytes at a time, without an early exit, so the compiler can vectorise it.
    const char* const data = bytes.data();
    const qsizetype n = bytes.size();
    quint64 bits = 0;
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 word;
        std::memcpy(&word, data + i, 8);
        bits |= word;
    }
    for (; i < n; ++i) {
        bits |= static_cast<unsigned char>(data[i]);
    }
    return (bits & 0x8080808080808080ull) == 0;
}

void widen(QByteArrayView ascii, QChar* out)
{
    const char* const data = ascii.data();
    char16_t* const units = reinterpret_cast<char16_t*>(out);
    for (qsizetype i = 0; i < ascii.size(); ++i) {
        units[i] = char16_t(static_cast<unsigned char>(data[i]));
    }
}

qsizetype skipSpace(QStringView line, qsizetype at)
{
    while (at < line.size() && line.at(at).isSpace()) {
        ++at;
    }
    return at;
}

/// Where the blank space that ends at `end` begins.
qsizetype skipSpaceBack(QStringView line, qsizetype end)
{
    while (end > 0 && line.at(end - 1).isSpace()) {
        --end;
    }
    return end;
}

/// What may stay open after a secret key word that ends at `at`: blank space until a separator
/// or a value, or a quoted value without its closing quote on this line.
unsigned afterKeyWord(QStringView line, qsizetype at)
{
    at = skipSpace(line, at);
    if (at == line.size()) {
        return StreamRedactor::blankSpace;
    }
    if (line.at(at) == u':' || line.at(at) == u'=') {
        at = skipSpace(line, at + 1);
        if (at == line.size()) {
            return StreamRedactor::blankSpace;
        }
    }
    const QChar quote = line.at(at);
    if (quote == u'"' && line.indexOf(u'"', at + 1) < 0) {
        return StreamRedactor::doubleQuote;
    }
    if (quote == u'\'' && line.indexOf(u'\'', at + 1) < 0) {
        return StreamRedactor::singleQuote;
    }
    return StreamRedactor::none;
}

/// The redaction threads of the whole process: made once, never more than the cores.
QThreadPool& redactionPool()
{
    static QThreadPool* const pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(StreamRedactor::coreCount());
        return made;
    }();
    return *pool;
}

} // namespace

StreamRedactor::StreamRedactor(const Redactor& redactor, RedactionReport& report, Sink sink,
                               int threads)
    : m_redactor(redactor)
    , m_report(report)
    , m_sink(std::move(sink))
    , m_threads(threads > 0 ? threads : coreCount())
{}

StreamRedactor::~StreamRedactor()
{
    // Groups still in flight use the redactor: wait for them.
    for (Pending& pending : m_inFlight) {
        pending.result.wait();
    }
}

int StreamRedactor::coreCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int allowed = sched_getaffinity(0, sizeof set, &set) == 0
                            ? CPU_COUNT(&set)
                            : int(std::thread::hardware_concurrency());
    return std::clamp(allowed, 1, 8);
}

unsigned StreamRedactor::scanLine(QStringView line, unsigned open)
{
    unsigned next = none;
    if (open & blankSpace) {
        const qsizetype at = skipSpace(line, 0);
        // Blank space goes on, or the line carries on what the last one began.
        next |= at == line.size() ? unsigned(blankSpace) : afterKeyWord(line, at);
    }
    if ((open & doubleQuote) && line.indexOf(u'"') < 0) {
        next |= doubleQuote;
    }
    if ((open & singleQuote) && line.indexOf(u'\'') < 0) {
        next |= singleQuote;
    }

    // Every line of the log passes here on one thread: reductions the compiler can vectorise.
    const char16_t* const units = line.utf16();
    char16_t bits = 0;
    char16_t quotes = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char16_t c = units[i];
        bits |= c;
        quotes |= char16_t((c == u'"') | (c == u'\''));
    }
    const bool nonAscii = bits >= 0x80;
    const bool quote = quotes != 0;
    if (!nonAscii && !quote) {
        // Without a quote, a match begun here reaches past the line only from a key word at its
        // end, with or without its separator.
        qsizetype end = line.size();
        while (end > 0 && line.at(end - 1).isSpace()) {
            --end;
        }
        if (end > 0 && (line.at(end - 1) == u':' || line.at(end - 1) == u'=')) {
            --end;
            while (end > 0 && line.at(end - 1).isSpace()) {
                --end;
            }
        }
        if (redaction::endsWithOpeningWord(line.first(end))) {
            next |= blankSpace;
        }
        return next;
    }

    static const redaction::ScanTables tables;
    const quint32 flags = nonAscii ? redaction::scanLine(line, tables).flags
                                   : redaction::LineFlag::bearer | redaction::LineFlag::secretWord;
    // A key word leaves a match open only where blank space (after a key-value word, with its
    // separator) runs from it to the end of the line, or where its value opens with the last
    // quote of its kind: so the line is read backwards from those three places alone.
    const auto secretWordBefore = [line](qsizetype end) {
        end = skipSpaceBack(line, end);
        if (end > 0 && (line.at(end - 1) == u':' || line.at(end - 1) == u'=')) {
            end = skipSpaceBack(line, end - 1);
        }
        return redaction::endsWithSecretWord(line.first(end));
    };
    if (redaction::endsWithBearer(line.first(skipSpaceBack(line, line.size()))) ||
        secretWordBefore(line.size())) {
        next |= blankSpace;
    }
    const qsizetype lastDouble = line.lastIndexOf(u'"');
    if (lastDouble >= 0 && secretWordBefore(lastDouble)) {
        next |= doubleQuote;
    }
    const qsizetype lastSingle = line.lastIndexOf(u'\'');
    if (lastSingle >= 0 && secretWordBefore(lastSingle)) {
        next |= singleQuote;
    }
    if ((flags & redaction::LineFlag::foldSpecial) != 0) {
        // A key word spelled with characters that fold to ASCII escapes the scans above: assume
        // one, and any quote left unclosed.
        next |= blankSpace;
        if (line.count(u'"') % 2 == 1) {
            next |= doubleQuote;
        }
        if (line.count(u'\'') % 2 == 1) {
            next |= singleQuote;
        }
    }
    return next;
}

bool StreamRedactor::append(QByteArrayView bytes)
{
    QByteArrayView complete = bytes;
    QByteArray joined;
    if (!m_pendingBytes.isEmpty()) {
        joined = m_pendingBytes;
        joined.append(bytes);
        m_pendingBytes.clear();
        complete = joined;
    }
    const qsizetype length = completeLength(complete);
    m_pendingBytes = complete.sliced(length).toByteArray();
    // Straight into the text's own room: UTF-8 never decodes to more code units than bytes, and
    // a decoded piece of its own would be one more allocation and copy per piece.
    const qsizetype held = m_text.size();
    m_text.resize(held + length);
    const QByteArrayView piece = complete.first(length);
    if (m_decoderStarted && isAscii(piece)) {
        // Most logs are ASCII: widening is all the decoder would do, once it is past a first
        // piece (where it looks for a byte order mark).
        widen(piece, m_text.data() + held);
    } else {
        const QChar* const end = m_decoder.appendToBuffer(m_text.data() + held, piece);
        m_text.truncate(end - m_text.constData());
        m_decoderStarted = m_decoderStarted || !piece.isEmpty();
    }
    return process();
}

bool StreamRedactor::process()
{
    for (;;) {
        if (m_dropping != Dropping::nothing) {
            if (!drop()) {
                break;
            }
            continue;
        }
        // Cuts are decided line by line from the text alone, never from how much has arrived.
        const qsizetype limit = m_begin + kMaxGroup;
        const qsizetype lineEnd = m_text.indexOf(u'\n', std::max(m_searched, m_scanned));
        m_searched = lineEnd < 0 ? m_text.size() : lineEnd;
        const bool overflow = lineEnd < 0 ? m_text.size() > limit : lineEnd >= limit;
        if (overflow) {
            if (!forceCut()) {
                return false;
            }
            continue;
        }
        if (lineEnd < 0) {
            break;
        }
        m_open = scanLine(QStringView(m_text).mid(m_scanned, lineEnd - m_scanned), m_open);
        m_scanned = lineEnd + 1;
        if (m_open == none) {
            m_safeEnd = m_scanned;
            if (m_safeEnd - m_begin >= kTargetGroup && !emitUpTo(m_safeEnd)) {
                return false;
            }
        }
    }
    if (m_begin > 0 && m_begin >= m_text.size() / 2) {
        m_text.remove(0, m_begin);
        m_scanned -= m_begin;
        m_searched -= m_begin;
        m_safeEnd -= m_begin;
        m_begin = 0;
    }
    return true;
}

bool StreamRedactor::forceCut()
{
    if (m_safeEnd > m_begin) {
        return emitUpTo(m_safeEnd);
    }
    if (m_scanned > m_begin) {
        return cutOpen(m_scanned, m_open);
    }
    // One line longer than a group: cut after its last blank, else anywhere outside a pair.
    const QStringView window = QStringView(m_text).mid(m_begin, kMaxGroup);
    qsizetype cut = 0;
    for (qsizetype i = window.size() - 1; i > 0 && cut == 0; --i) {
        if (window.at(i).isSpace()) {
            cut = i + 1;
        }
    }
    if (cut == 0) {
        cut = window.size();
        if (window.at(cut - 1).isHighSurrogate()) {
            --cut;
        }
    }
    return cutOpen(m_begin + cut, scanLine(window.first(cut), m_open));
}

bool StreamRedactor::cutOpen(qsizetype cut, unsigned open)
{
    QString group = m_text.mid(m_begin, cut - m_begin);
    skipTo(cut);
    // Whether a secret's value runs past the cut shows by redacting the group with a value's
    // end put after it: when the redactor takes that end into a replacement, the value is
    // redacted with what the group holds of it, and the rest of it is dropped as it comes.
    struct Trial
    {
        Open open;
        QStringView end;
        Dropping then;
    };
    static constexpr Trial kTrials[] = {
        {doubleQuote, u"\"", Dropping::quoted},
        {singleQuote, u"'", Dropping::quoted},
        {blankSpace, u"xxxxxxxx", Dropping::value},
    };
    for (const Trial& trial : kTrials) {
        if (!(open & trial.open)) {
            continue;
        }
        Redacted out;
        QString ended = group;
        ended += trial.end;
        const QString redacted = m_redactor.redact(ended, out.report);
        if (redacted.endsWith(trial.end)) {
            continue;
        }
        out.bytes = redacted.toUtf8();
        m_dropping = trial.then;
        m_quote = trial.end.front();
        return emitRedacted(std::move(out), group.size());
    }
    Redacted out;
    out.bytes = m_redactor.redact(group, out.report).toUtf8();
    return emitRedacted(std::move(out), group.size());
}

bool StreamRedactor::drop()
{
    const QStringView text(m_text);
    qsizetype at = m_begin;
    switch (m_dropping) {
    case Dropping::nothing:
        return true;
    case Dropping::value:
        at = skipSpace(text, at);
        skipTo(at);
        if (at == text.size()) {
            return false;
        }
        if (text.at(at) == u'"' || text.at(at) == u'\'') {
            m_quote = text.at(at);
            m_dropping = Dropping::quoted;
            skipTo(at + 1);
        } else {
            m_dropping = Dropping::word;
        }
        return true;
    case Dropping::quoted: {
        const qsizetype close = text.indexOf(m_quote, at);
        if (close < 0) {
            skipTo(text.size());
            return false;
        }
        // What is glued after the closing quote belongs to the value too.
        m_dropping = Dropping::word;
        skipTo(close + 1);
        return true;
    }
    case Dropping::word:
        while (at < text.size() && !text.at(at).isSpace()) {
            ++at;
        }
        skipTo(at);
        if (at == text.size()) {
            return false;
        }
        m_dropping = Dropping::nothing;
        return true;
    }
    return true;
}

void StreamRedactor::skipTo(qsizetype at)
{
    m_begin = m_scanned = m_safeEnd = at;
    m_searched = std::max(m_searched, at);
    m_open = none;
}

bool StreamRedactor::emitUpTo(qsizetype end)
{
    const qsizetype start = m_begin;
    const qsizetype size = end - start;
    m_begin = end;
    m_scanned = std::max(m_scanned, m_begin);
    m_searched = std::max(m_searched, m_begin);
    m_safeEnd = std::max(m_safeEnd, m_begin);
    if (size <= 0) {
        return true;
    }
    if (m_threads <= 1) {
        // Redacted and encoded before the text changes again: the group need not be copied.
        Redacted out;
        out.bytes =
            m_redactor.redact(QString::fromRawData(m_text.constData() + start, size), out.report)
                .toUtf8();
        return emitRedacted(std::move(out), size);
    }
    QString group = m_text.mid(start, size);
    // Groups are redacted side by side and handed on in order; what is in flight stays bounded.
    auto promise = std::make_shared<std::promise<Redacted>>();
    m_inFlight.push_back({size, promise->get_future()});
    m_inFlightChars += size;
    redactionPool().start([redactor = &m_redactor, promise, text = std::move(group)] {
        Redacted out;
        out.bytes = redactor->redact(text, out.report).toUtf8();
        promise->set_value(std::move(out));
    });
    while (!m_inFlight.empty() &&
           (m_inFlight.size() > std::size_t(m_threads) || m_inFlightChars > kMaxInFlight)) {
        if (!handOnOldest()) {
            return false;
        }
    }
    return true;
}

bool StreamRedactor::emitRedacted(Redacted redacted, qsizetype chars)
{
    if (m_inFlight.empty()) {
        m_report.merge(redacted.report);
        if (!m_failed && !m_sink(redacted.bytes)) {
            m_failed = true;
        }
        return !m_failed;
    }
    // Behind the groups still in flight.
    std::promise<Redacted> ready;
    ready.set_value(std::move(redacted));
    m_inFlight.push_back({chars, ready.get_future()});
    m_inFlightChars += chars;
    return true;
}

bool StreamRedactor::handOnOldest()
{
    Pending pending = std::move(m_inFlight.front());
    m_inFlight.pop_front();
    m_inFlightChars -= pending.chars;
    const Redacted out = pending.result.get();
    m_report.merge(out.report);
    if (!m_failed && !m_sink(out.bytes)) {
        m_failed = true;
    }
    return !m_failed;
}

void StreamRedactor::decodeRest()
{
    if (m_pendingBytes.isEmpty()) {
        return;
    }
    if (isCutShortSequence(m_pendingBytes)) {
        m_text += QChar(QChar::ReplacementCharacter);
    } else {
        m_text += m_decoder.decode(m_pendingBytes);
    }
    m_pendingBytes.clear();
}

bool StreamRedactor::finish()
{
    decodeRest();
    bool ok = process();
    if (ok) {
        // A value still being dropped never ended: none of it goes on.
        ok = m_dropping != Dropping::nothing ? true : emitUpTo(m_text.size());
    }
    while (!m_inFlight.empty()) {
        ok = handOnOldest() && ok;
    }
    m_text.clear();
    m_begin = m_scanned = m_searched = m_safeEnd = 0;
    m_open = none;
    m_dropping = Dropping::nothing;
    return ok;
}

} // namespace olvane
