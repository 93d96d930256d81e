// StreamRedactor: redacts a text arriving in pieces, a group of whole lines at a time.
#pragma once

#include "app/diagnostics/redaction/Redactor.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <QStringView>

#include <deque>
#include <functional>
#include <future>

namespace olvane {

/// Decodes UTF-8 pieces (each invalid sequence becomes U+FFFD, wherever the pieces were cut),
/// gathers whole lines and hands groups of them to the redactor, so memory stays bounded by the
/// group size whatever the text's length. Groups are redacted on a fixed pool of threads, no more
/// than the cores this process may run on (none besides the caller's with one core), and reach
/// the sink in order, from the thread that appends.
///
/// Two rules match across line breaks: "bearer" and a secret key word reach over blank space,
/// and a quoted secret value reaches to its closing quote. A group therefore ends only at a line
/// break that no such match can be crossing. A text that never offers one within kMaxGroup
/// characters is cut anyway (at the last line break, else the last blank, else anywhere outside a
/// surrogate pair). When a secret's value is still open at such a cut, what the group holds of it
/// is redacted as that value and the rest of the value is dropped as it arrives (to its closing
/// quote, or to the end of its word), so no part of it passes in clear. Where the cuts fall
/// depends on the text alone, so the output is the same however the bytes arrive.
class StreamRedactor
{
public:
    /// Receives each redacted group as UTF-8; false stops the stream.
    using Sink = std::function<bool(QByteArrayView)>;

    /// A group is handed on once it holds this many characters and ends at a safe line break.
    static constexpr qsizetype kTargetGroup = 16 * 1024;
    /// Past this many characters a group is cut even where no line break is safe.
    static constexpr qsizetype kMaxGroup = 64 * 1024;
    /// At most this many characters are being redacted at once, beyond the newest group.
    static constexpr qsizetype kMaxInFlight = 256 * 1024;

    /// `threads` 0 takes as many as the cores this process may run on.
    StreamRedactor(const Redactor& redactor, RedactionReport& report, Sink sink, int threads = 0);
    ~StreamRedactor();
    StreamRedactor(const StreamRedactor&) = delete;
    StreamRedactor& operator=(const StreamRedactor&) = delete;

    /// Decodes and redacts what can be; false when the sink refused a group.
    bool append(QByteArrayView bytes);
    /// Redacts the rest; false when the sink refused it.
    bool finish();

    /// The cores this process may run on, at most 8: the redaction pool's size.
    static int coreCount();

    /// Where a cross-line match may still be under way after a line: a set of these flags.
    enum Open : unsigned {
        none = 0,
        blankSpace = 1,
        doubleQuote = 2,
        singleQuote = 4,
    };
    /// The matches that may still be under way after `line` when `open` were under way before it.
    static unsigned scanLine(QStringView line, unsigned open);

private:
    struct Redacted
    {
        QByteArray bytes;
        RedactionReport report;
    };
    struct Pending
    {
        qsizetype chars = 0;
        std::future<Redacted> result;
    };
    /// What is being dropped of a secret value that a forced cut went through.
    enum class Dropping {
        nothing,
        /// Blank space, then the value (a quoted one to its closing quote).
        value,
        /// Everything up to the closing quote m_quote.
        quoted,
        /// The rest of the word, up to a blank.
        word,
    };

    bool process();
    bool forceCut();
    /// Cuts at `cut` where `open` may be under way.
    bool cutOpen(qsizetype cut, unsigned open);
    /// Drops what belongs to the value being dropped; false when more text is needed.
    bool drop();
    void skipTo(qsizetype at);
    bool emitUpTo(qsizetype end);
    bool emitRedacted(Redacted redacted, qsizetype chars);
    /// Waits for the oldest group in flight and hands it to the sink.
    bool handOnOldest();
    void decodeRest();

    const Redactor& m_redactor;
    RedactionReport& m_report;
    Sink m_sink;
    QStringDecoder m_decoder{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                       QStringDecoder::Flag::ConvertInitialBom};
    /// Whether the decoder has had a first piece (and with it any byte order mark).
    bool m_decoderStarted = false;
    QByteArray m_pendingBytes;
    QString m_text;
    /// m_text before this was handed on already.
    qsizetype m_begin = 0;
    /// m_text before this is scanned; it follows a line break (or is m_begin).
    qsizetype m_scanned = 0;
    /// m_text before this holds no line break after m_scanned.
    qsizetype m_searched = 0;
    /// The last safe cut (just after a line break), m_begin when none.
    qsizetype m_safeEnd = 0;
    unsigned m_open = none;
    Dropping m_dropping = Dropping::nothing;
    QChar m_quote;
    int m_threads = 1;
    std::deque<Pending> m_inFlight;
    qsizetype m_inFlightChars = 0;
    bool m_failed = false;
};

} // namespace olvane
