// Redaction of a long text in groups of lines.
#include "app/bundles/StreamRedactor.h"

#include "app/diagnostics/redaction/RedactorRules.h"

#include <algorithm>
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

qsizetype skipSpace(QStringView line, qsizetype at)
{
    while (at < line.size() && line.at(at).isSpace()) {
        ++at;
    }
    return at;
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

} // namespace

StreamRedactor::StreamRedactor(const Redactor& redactor, RedactionReport& report, Sink sink)
    : m_redactor(redactor)
    , m_report(report)
    , m_sink(std::move(sink))
    , m_parallelism(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8))
{}

StreamRedactor::~StreamRedactor()
{
    // Groups still in flight use the redactor: wait for them.
    for (Pending& pending : m_inFlight) {
        pending.result.wait();
    }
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
    char16_t bits = 0;
    for (const QChar c : line) {
        bits |= c.unicode();
    }
    const bool nonAscii = bits >= 0x80;
    const bool quote = line.contains(u'"') || line.contains(u'\'');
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
    for (const qsizetype start : redaction::bearerStarts(line)) {
        if (skipSpace(line, start + 6) == line.size()) {
            next |= blankSpace;
        }
    }
    for (const qsizetype end : redaction::secretWordEnds(line)) {
        next |= afterKeyWord(line, end);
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
    m_text += m_decoder.decode(complete.first(length));
    return flushReady();
}

bool StreamRedactor::flushReady()
{
    for (;;) {
        const qsizetype lineEnd = m_text.indexOf(u'\n', m_scanned);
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
    while (m_text.size() - m_begin > kMaxGroup) {
        if (m_safeEnd > m_begin) {
            if (!emitUpTo(m_safeEnd)) {
                return false;
            }
            continue;
        }
        const QStringView window = QStringView(m_text).mid(m_begin, kMaxGroup);
        qsizetype cut = window.lastIndexOf(u'\n') + 1;
        if (cut == 0) {
            for (qsizetype i = window.size() - 1; i > 0 && cut == 0; --i) {
                if (window.at(i).isSpace()) {
                    cut = i + 1;
                }
            }
        }
        if (cut == 0) {
            cut = window.size();
            if (window.at(cut - 1).isHighSurrogate()) {
                --cut;
            }
        }
        if (!emitUpTo(m_begin + cut)) {
            return false;
        }
    }
    if (m_begin > 0 && m_begin >= m_text.size() / 2) {
        m_text.remove(0, m_begin);
        m_scanned -= m_begin;
        m_safeEnd -= m_begin;
        m_begin = 0;
    }
    return true;
}

bool StreamRedactor::emitUpTo(qsizetype end)
{
    QString group = m_text.mid(m_begin, end - m_begin);
    m_begin = end;
    m_scanned = std::max(m_scanned, m_begin);
    m_safeEnd = std::max(m_safeEnd, m_begin);
    if (group.isEmpty()) {
        return true;
    }
    // Groups are redacted side by side and handed on in order; what is in flight stays bounded.
    const qsizetype size = group.size();
    const Redactor* redactor = &m_redactor;
    m_inFlight.push_back({size, std::async(std::launch::async, [redactor, text = std::move(group)] {
                              Redacted out;
                              out.bytes = redactor->redact(text, out.report).toUtf8();
                              return out;
                          })});
    m_inFlightChars += size;
    while (!m_inFlight.empty() &&
           (m_inFlight.size() > m_parallelism || m_inFlightChars > kMaxInFlight)) {
        if (!handOnOldest()) {
            return false;
        }
    }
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

bool StreamRedactor::finish()
{
    if (!m_pendingBytes.isEmpty()) {
        m_text += m_decoder.decode(m_pendingBytes);
        m_pendingBytes.clear();
    }
    if (!flushReady()) {
        return false;
    }
    bool ok = emitUpTo(m_text.size());
    while (!m_inFlight.empty()) {
        ok = handOnOldest() && ok;
    }
    m_text.clear();
    m_begin = m_scanned = m_safeEnd = 0;
    m_open = none;
    return ok;
}

} // namespace olvane
