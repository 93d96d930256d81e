// Utf8Stream: UTF-8 arriving in pieces, decoded as it comes into one growing text.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

namespace olvane {

/// Decodes UTF-8 handed over in pieces of any size, with each invalid sequence replaced by U+FFFD
/// and a leading byte-order mark kept. The text equals decoding all the bytes at once, wherever the
/// pieces were cut, including an incomplete sequence at the very end (U+FFFD per byte). Appending
/// is linear in the bytes; a large stream is decoded as it comes, into a text that grows without
/// being copied.
class Utf8Stream
{
public:
    void append(QByteArrayView bytes);

    /// Ends the stream and hands over the text; the stream is empty afterwards. `valid`, when
    /// given, tells whether the bytes were all well-formed UTF-8 (no U+FFFD was put in).
    QString finish(bool* valid = nullptr);

    /// Drops everything.
    void clear();

private:
    void startStreaming();
    void decode(QByteArrayView bytes);
    void makeRoom(qsizetype units);
    void noteErrors();

    /// Decoding as the bytes come, which large streams switch to.
    bool m_streaming = false;
    /// Some bytes were not well-formed and were replaced.
    bool m_invalid = false;
    /// The text decoded so far, while streaming.
    QString m_text;
    /// Bytes not decoded yet: all of them until the stream is large; then those whose decoding
    /// depends on what comes next (the start of one sequence, or more when the stream holds no
    /// place where a cut is known to be safe).
    QByteArray m_pending;
    QStringDecoder m_decoder{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                       QStringDecoder::Flag::ConvertInitialBom};
};

} // namespace olvane
