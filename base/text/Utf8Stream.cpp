// Utf8Stream: pieces are decoded up to the last point that no later byte can change.
#include "base/text/Utf8Stream.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace olvane {
namespace {

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

/// The length of the sequence `byte` starts; 0 for a byte that starts none.
int sequenceLength(unsigned char byte)
{
    if (byte < 0x80) {
        return 1;
    }
    if (byte >= 0xC2 && byte <= 0xDF) {
        return 2;
    }
    if (byte >= 0xE0 && byte <= 0xEF) {
        return 3;
    }
    if (byte >= 0xF0 && byte <= 0xF4) {
        return 4;
    }
    return 0;
}

/// A whole well-formed sequence (no overlong form, surrogate or value above U+10FFFF).
bool isWholeSequence(const unsigned char* bytes, qsizetype length)
{
    if (sequenceLength(bytes[0]) != length) {
        return false;
    }
    for (qsizetype i = 1; i < length; ++i) {
        if (!isContinuation(bytes[i])) {
            return false;
        }
    }
    if (length < 2) {
        return true;
    }
    const unsigned char lead = bytes[0];
    const unsigned char second = bytes[1];
    return !((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
             (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F));
}

/// How many leading bytes decode the same whatever follows: up to the last ASCII byte or the
/// end of the last whole sequence. Bytes after such a point start afresh in any decoder. The
/// first `knownNonAscii` bytes are known to hold no ASCII byte and are not searched again.
qsizetype settledLength(QByteArrayView bytes, qsizetype knownNonAscii = 0)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    // The last character ends within the last four bytes, unless the output is not text.
    for (qsizetype end = size; end > 0 && end >= size - 3; --end) {
        if (data[end - 1] < 0x80) {
            return end;
        }
        qsizetype start = end - 1;
        while (start > 0 && start > end - 4 && isContinuation(data[start])) {
            --start;
        }
        if (isWholeSequence(data + start, end - start)) {
            return end;
        }
    }
    for (qsizetype end = size - 4; end > knownNonAscii; --end) {
        if (data[end - 1] < 0x80) {
            return end;
        }
    }
    return 0;
}

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePagesFrom = 8 * 1024 * 1024;
// Up to this many bytes the text is decoded at the end into a block of its exact size: glibc keeps
// such blocks in its heaps and hands a freed one back while its pages are still in memory. Past it
// the text is decoded as the bytes come, into a block of at least kStreamUnits, so the bytes are
// never gathered in memory of their own: fresh small pages cost far more than decoding, and every
// megabyte gathered would be a few hundred page faults. glibc serves the block with a mapping of
// its own, grown by remapping instead of copying. Moving a mapping still costs page-table work and
// TLB flushes on every thread's processor, so the block is reserved large (address space only:
// untouched pages take no memory) and most outputs never move.
constexpr qsizetype kStreamFromBytes = 1024 * 1024;
constexpr qsizetype kStreamUnits = 64 * 1024 * 1024;

/// Asks for huge pages where a large block allows them: many megabytes then cost a few page faults
/// instead of thousands. The advice covers whole pages from the block's start to the end of its
/// usable size, which for a block of its own mapping is that whole mapping: advising only part of
/// it would split the mapping, and glibc could then no longer grow it by remapping.
void adviseHugePages(void* block)
{
    const std::size_t usable = ::malloc_usable_size(block);
    if (usable < kHugePagesFrom) {
        return;
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(block) & ~(kPage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + usable + kPage - 1) & ~(kPage - 1);
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace

void Utf8Stream::append(QByteArrayView bytes)
{
    if (bytes.isEmpty()) {
        return;
    }
    if (!m_streaming) {
        if (m_pending.capacity() - m_pending.size() < bytes.size()) {
            m_pending.reserve(std::max(m_pending.capacity() * 2, m_pending.size() + bytes.size()));
        }
        m_pending.append(bytes);
        if (m_pending.size() >= kStreamFromBytes) {
            startStreaming();
        }
        return;
    }
    // What is pending holds no ASCII byte: the search for the last one never went past it.
    const qsizetype searched = m_pending.size();
    m_pending.append(bytes);
    const qsizetype settled = settledLength(m_pending, searched);
    decode(QByteArrayView(m_pending).first(settled));
    m_pending.remove(0, settled);
}

QString Utf8Stream::finish(bool* valid)
{
    QString text;
    if (m_streaming) {
        decode(m_pending);
        text = std::exchange(m_text, QString());
        // Give back the room reserved ahead: a remap, not a copy.
        if (text.capacity() - text.size() > text.size() / 8) {
            text.squeeze();
        }
    } else if (!m_pending.isEmpty()) {
        text = QString(m_decoder.requiredSpace(m_pending.size()), Qt::Uninitialized);
        adviseHugePages(text.data_ptr().d_ptr());
        const QChar* end = m_decoder.appendToBuffer(text.data(), m_pending);
        text.truncate(end - text.constData());
        noteErrors();
    }
    if (valid) {
        *valid = !m_invalid;
    }
    clear();
    return text;
}

void Utf8Stream::clear()
{
    m_text = QString();
    m_pending = QByteArray();
    m_streaming = false;
    m_invalid = false;
}

void Utf8Stream::noteErrors()
{
    if (m_decoder.hasError()) {
        m_invalid = true;
        m_decoder.resetState();
    }
}

void Utf8Stream::startStreaming()
{
    m_streaming = true;
    m_text.reserve(std::max(kStreamUnits, m_decoder.requiredSpace(m_pending.size()) * 2));
    adviseHugePages(m_text.data_ptr().d_ptr());
    const QByteArray bytes = std::exchange(m_pending, QByteArray());
    const qsizetype settled = settledLength(bytes);
    decode(QByteArrayView(bytes).first(settled));
    m_pending = QByteArrayView(bytes).sliced(settled).toByteArray();
}

void Utf8Stream::decode(QByteArrayView bytes)
{
    if (bytes.isEmpty()) {
        return;
    }
    const qsizetype room = m_decoder.requiredSpace(bytes.size());
    makeRoom(room);
    const qsizetype before = m_text.size();
    m_text.resize(before + room); // within the capacity: no copy, no fill
    const QChar* end = m_decoder.appendToBuffer(m_text.data() + before, bytes);
    m_text.truncate(end - m_text.constData());
    noteErrors();
}

void Utf8Stream::makeRoom(qsizetype units)
{
    const qsizetype needed = m_text.size() + units;
    if (m_text.capacity() >= needed) {
        return;
    }
    m_text.reserve(std::max(needed, m_text.capacity() * 2));
    adviseHugePages(m_text.data_ptr().d_ptr());
}

} // namespace olvane
