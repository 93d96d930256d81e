// Encoding and decoding of the agent socket's frames.
#include "shared/agentlink/AgentFrame.h"

#include <QBuffer>
#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QtEndian>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace olvane {

using namespace Qt::StringLiterals;

namespace {

// Carries agent calls and replies as frames: a big-endian 32-bit body length, then one CBOR map.
// The encoders write header and body into a single buffer through FrameWriter; the decoders read a
// body member by member and accept plain values up to a bounded count. FrameAssembler stands
// between a byte stream and the decoders: bytes enter through append, readFrom or receiveBody, and
// whole bodies leave through takeFrame in order of arrival. A refused length breaks an assembler
// for good, since the start of the next frame is then unknown.
constexpr QLatin1StringView kId("id");
constexpr QLatin1StringView kOperation("op");
constexpr QLatin1StringView kArguments("args");
constexpr QLatin1StringView kReply("reply");
constexpr QLatin1StringView kError("error");
// Far more values than any reply carries (each is checked against its call's signature later);
// a bound, so that an announced count cannot make the reader reserve without limit.
constexpr qsizetype kMostReplyValues = 16;

/// Encodes one message straight into its frame: room for the header first, the body written
/// after it, the length filled in last. A large reply is copied once, from its value into the
/// frame, and never again to join header and body.
class FrameWriter
{
public:
    // The resize makes room for the header, and Append makes the buffer write behind it instead of
    // over it. The buffer holds the address of m_frame, so the object must stay where it was
    // built.
    FrameWriter()
        : m_buffer(&m_frame)
    {
        m_frame.resize(kAgentFrameHeaderBytes);
        m_buffer.open(QIODevice::WriteOnly | QIODevice::Append);
        m_writer.setDevice(&m_buffer);
    }

    QCborStreamWriter& cbor() { return m_writer; }

    void key(QLatin1StringView name) { m_writer.append(name); }

    void values(const QList<QCborValue>& values)
    {
        // Written with a known length, which readPlainValues insists on.
        m_writer.startArray(quint64(values.size()));
        for (const QCborValue& value : values) {
            value.toCbor(m_writer);
        }
        m_writer.endArray();
    }

    QByteArray finish()
    {
        // The writer and the buffer let go of the frame before it is moved out. The length is
        // known only now and leaves out the header's own bytes. Call this once, as the last step.
        m_writer.setDevice(nullptr);
        m_buffer.close();
        qToBigEndian<quint32>(quint32(m_frame.size() - kAgentFrameHeaderBytes), m_frame.data());
        return std::move(m_frame);
    }

private:
    // Members are destroyed in reverse order: the writer first, then the buffer it writes to, then
    // the bytes behind that buffer.
    QByteArray m_frame;
    QBuffer m_buffer;
    QCborStreamWriter m_writer{static_cast<QIODevice*>(nullptr)};
};

Error malformed(const QString& why)
{
    return Error{u"malformed"_s, why};
}

} // namespace

QByteArray encodeRequest(const AgentRequest& request)
{
    FrameWriter frame;
    // The count must equal the pairs written below. The operation goes before the arguments so
    // that decodeRequest can limit their number by that operation's signature.
    frame.cbor().startMap(3);
    frame.key(kId);
    frame.cbor().append(request.id);
    frame.key(kOperation);
    frame.cbor().append(selector(request.operation));
    frame.key(kArguments);
    frame.values(request.arguments);
    frame.cbor().endMap();
    return frame.finish();
}

QByteArray encodeResponse(const AgentResponse& response)
{
    FrameWriter frame;
    frame.cbor().startMap(2);
    frame.key(kId);
    frame.cbor().append(response.id);
    // An error wins: values set beside it are not sent.
    if (response.error) {
        frame.key(kError);
        frame.cbor().append(*response.error);
    } else {
        frame.key(kReply);
        frame.values(response.values);
    }
    frame.cbor().endMap();
    return frame.finish();
}

namespace {

/// The whole of a text or byte string at the reader, or nothing when it is broken.
template <typename Chunk, typename Read>
std::optional<Chunk> readWhole(Read read)
{
    Chunk whole;
    auto part = read();
    // CBOR allows a string to come in several chunks, so reading goes on until the reader reports
    // the end of the string, which also moves it to the next element.
    while (part.status == QCborStreamReader::Ok) {
        whole += part.data;
        part = read();
    }
    if (part.status == QCborStreamReader::Error) {
        return std::nullopt;
    }
    return whole;
}

std::optional<QString> readText(QCborStreamReader& reader)
{
    if (!reader.isString()) {
        return std::nullopt;
    }
    return readWhole<QString>([&reader] { return reader.readString(); });
}

/// A CBOR integer that fits a signed 64-bit one.
std::optional<qint64> readInteger(QCborStreamReader& reader)
{
    if (reader.isUnsignedInteger()) {
        const quint64 value = reader.toUnsignedInteger();
        // The range is tested before the cast, so 2^63 and above are refused. next() steps past
        // the number; without it the following read would meet the same element again.
        if (value > quint64(std::numeric_limits<qint64>::max()) || !reader.next()) {
            return std::nullopt;
        }
        return qint64(value);
    }
    if (reader.isNegativeInteger()) {
        // The encoded number n stands for -1 - n.
        const quint64 n = quint64(reader.toNegativeInteger()) - 1;
        // For -5 the reader gives 5, so n is 4 and the result is -1 - 4. The lowest qint64 has n =
        // 2^63 - 1 and still passes. For -2^64 the reader gives 0, n wraps to the largest quint64,
        // and the value is refused.
        if (n > quint64(std::numeric_limits<qint64>::max()) || !reader.next()) {
            return std::nullopt;
        }
        return -1 - qint64(n);
    }
    return std::nullopt;
}

/// One value, only when it is a plain value that may cross. Strings and bytes are decoded
/// straight from the body into the value, the only copy made of them.
std::optional<QCborValue> readPlainValue(QCborStreamReader& reader)
{
    if (reader.isString() || reader.isByteArray()) {
        QCborValue value = QCborValue::fromCbor(reader);
        if (reader.lastError() != QCborError::NoError ||
            !(value.isString() || value.isByteArray())) {
            return std::nullopt;
        }
        return value;
    }
    if (reader.isBool()) {
        const bool value = reader.toBool();
        return reader.next() ? std::optional<QCborValue>(QCborValue(value)) : std::nullopt;
    }
    if (reader.isNull()) {
        return reader.next() ? std::optional<QCborValue>(QCborValue(QCborValue::Null))
                             : std::nullopt;
    }
    // What is left must be an integer; floats, tags, maps and nested arrays end here as nothing.
    const std::optional<qint64> integer = readInteger(reader);
    return integer ? std::optional<QCborValue>(QCborValue(*integer)) : std::nullopt;
}

/// An array of plain values of known length, at most `most` of them.
std::optional<QList<QCborValue>> readPlainValues(QCborStreamReader& reader, qsizetype most)
{
    // The order of the tests matters: the length may be asked for only when it is known, and the
    // reserve below relies on its bound.
    if (!reader.isArray() || !reader.isLengthKnown() || reader.length() > quint64(most)) {
        return std::nullopt;
    }
    QList<QCborValue> values;
    values.reserve(qsizetype(reader.length()));
    if (!reader.enterContainer()) {
        return std::nullopt;
    }
    while (reader.hasNext()) {
        std::optional<QCborValue> value = readPlainValue(reader);
        if (!value) {
            return std::nullopt;
        }
        values.append(std::move(*value));
    }
    if (!reader.leaveContainer()) {
        return std::nullopt;
    }
    return values;
}

/// The most arguments any operation takes.
qsizetype mostArguments()
{
    // Worked out once over all operations. It is the limit for arguments that arrive before their
    // operation is known.
    static const qsizetype most = [] {
        qsizetype n = 0;
        for (AgentOperation operation : allAgentOperations()) {
            n = std::max(n, signature(operation).arguments.size());
        }
        return n;
    }();
    return most;
}

Error badArguments(std::optional<AgentOperation> operation)
{
    return Error{u"badArguments"_s,
                 u"wrong arguments for "_s + (operation ? selector(*operation) : u"the call"_s)};
}

} // namespace

Result<AgentRequest> decodeRequest(QByteArrayView body, std::optional<qint64>* idOut)
{
    // The id goes straight to the caller's variable when there is one, so it is available even if
    // the call is refused later on. Clearing it first keeps an id from an earlier call from
    // showing through.
    std::optional<qint64> scratch;
    std::optional<qint64>& id = idOut ? *idOut : scratch;
    id.reset();
    QCborStreamReader reader(body.data(), body.size());
    // Our own encoder writes a map of known length with the id first; anything else is refused
    // before it can cost anything.
    if (!reader.isMap() || !reader.isLengthKnown() || reader.length() > 3 ||
        !reader.enterContainer()) {
        return malformed(u"not a call"_s);
    }
    std::optional<AgentOperation> operation;
    bool unknownOperation = false;
    std::optional<QList<QCborValue>> arguments;
    bool argumentsRefused = false;
    while (reader.hasNext()) {
        const std::optional<QString> key = readText(reader);
        if (!key || !reader.hasNext()) {
            return malformed(u"not a call"_s);
        }
        // Each member is taken once; a repeated key fails its condition and ends in the last
        // branch as unexpected.
        if (*key == kId && !id) {
            const std::optional<qint64> value = readInteger(reader);
            if (!value || *value < 0) {
                return malformed(u"no call id"_s);
            }
            id = value;
        } else if (*key == kOperation && !operation && !unknownOperation) {
            const std::optional<QString> name = readText(reader);
            if (!name) {
                return malformed(u"not a call"_s);
            }
            operation = operationFromSelector(*name);
            // An unknown name does not end the reading, because the id may still follow. The error
            // is returned after the loop.
            unknownOperation = !operation;
        } else if (*key == kArguments && !arguments && !argumentsRefused) {
            const qsizetype allowed =
                operation ? signature(*operation).arguments.size() : mostArguments();
            std::optional<QList<QCborValue>> values = readPlainValues(reader, allowed);
            if (!values) {
                // The reader may now be stuck inside the array, so nothing more can be read from
                // it. Leaving the loop is enough, as a refused list returns an error before
                // leaveContainer is reached.
                argumentsRefused = true;
                break;
            }
            arguments = std::move(*values);
        } else {
            return malformed(u"unexpected member in a call"_s);
        }
    }
    if (!id) {
        return malformed(u"no call id"_s);
    }
    // With refused arguments the operation may be missing only because the loop ended before it.
    // That case goes on to the next check and is reported as wrong arguments for "the call".
    if (unknownOperation || (!operation && !argumentsRefused)) {
        return Error{u"unknownOperation"_s, u"unknown operation"_s};
    }
    // The operation is dereferenced last: it can be empty at this point only when argumentsRefused
    // is set, and that ends the condition first.
    if (argumentsRefused || !arguments ||
        !valuesMatch(*arguments, signature(*operation).arguments)) {
        return badArguments(operation);
    }
    // The offset must equal the body's size, so bytes following a complete map are refused too.
    if (!reader.leaveContainer() || reader.lastError() != QCborError::NoError ||
        reader.currentOffset() != body.size()) {
        return malformed(u"bytes after the call"_s);
    }
    return AgentRequest{*id, *operation, std::move(*arguments)};
}

Result<AgentResponse> decodeResponse(QByteArrayView body)
{
    QCborStreamReader reader(body.data(), body.size());
    // Up to three members pass, so a reply may hold both an error and values, although
    // encodeResponse writes only one of them.
    if (!reader.isMap() || !reader.isLengthKnown() || reader.length() > 3 ||
        !reader.enterContainer()) {
        return malformed(u"not a reply"_s);
    }
    std::optional<qint64> id;
    std::optional<QString> error;
    std::optional<QList<QCborValue>> values;
    while (reader.hasNext()) {
        const std::optional<QString> key = readText(reader);
        if (!key || !reader.hasNext()) {
            return malformed(u"not a reply"_s);
        }
        if (*key == kId && !id) {
            id = readInteger(reader);
            if (!id || *id < 0) {
                return malformed(u"no call id"_s);
            }
        } else if (*key == kError && !error) {
            error = readText(reader);
            if (!error) {
                return malformed(u"an error that is not text"_s);
            }
        } else if (*key == kReply && !values) {
            values = readPlainValues(reader, kMostReplyValues);
            if (!values) {
                return malformed(u"no reply values"_s);
            }
        } else {
            return malformed(u"unexpected member in a reply"_s);
        }
    }
    // This check can come before those for missing members because the loop above has no early
    // break: here the reader has reached the end of the map.
    if (!reader.leaveContainer() || reader.lastError() != QCborError::NoError ||
        reader.currentOffset() != body.size()) {
        return malformed(u"bytes after the reply"_s);
    }
    if (!id) {
        return malformed(u"no call id"_s);
    }
    // An error takes precedence over values that came with it, and those are dropped.
    if (error) {
        return AgentResponse{*id, {}, std::move(*error)};
    }
    if (!values) {
        return malformed(u"no reply values"_s);
    }
    return AgentResponse{*id, std::move(*values), std::nullopt};
}

FrameAssembler::FrameAssembler(qint64 cap, FrameReserve reserve)
    : m_cap(cap)
    , m_reserve(reserve)
{}

Result<void> FrameAssembler::startBody()
{
    // The header is emptied right after it is read, so the next frame collects its own from the
    // start.
    const qint64 length = qFromBigEndian<quint32>(m_header.constData());
    m_header.clear();
    // Zero is refused because even the smallest message needs a byte. The error is kept in
    // m_broken, and append and readFrom return it from then on.
    if (length == 0 || length > m_cap) {
        m_broken = Error{u"frameSize"_s, u"frame of "_s + QString::number(length) +
                                             u" bytes refused (at most "_s +
                                             QString::number(m_cap) + u")"_s};
        return *m_broken;
    }
    m_length = length;
    m_body = QByteArray();
    if (m_reserve == FrameReserve::announced) {
        m_body.reserve(length);
    }
    return {};
}

void FrameAssembler::finishBodyIfComplete()
{
    if (m_body.size() == m_length) {
        // The exchange leaves an empty body for the next frame, and a length of -1 means that a
        // header is awaited.
        m_ready.push_back(std::exchange(m_body, QByteArray()));
        m_length = -1;
        ++m_completed;
    }
}

Result<void> FrameAssembler::append(QByteArrayView bytes)
{
    if (m_broken) {
        return *m_broken;
    }
    while (!bytes.isEmpty()) {
        // A negative length means the header is still incomplete. Its bytes gather in m_header
        // across calls, so a frame may be split anywhere, even inside the header.
        if (m_length < 0) {
            const qint64 need = kAgentFrameHeaderBytes - m_header.size();
            const qint64 take = std::min<qint64>(need, bytes.size());
            m_header.append(bytes.first(take));
            bytes = bytes.sliced(take);
            if (m_header.size() < kAgentFrameHeaderBytes) {
                break;
            }
            if (Result<void> started = startBody(); !started) {
                return started;
            }
        }
        // With a body of 10 and 7 bytes held, 3 of 8 offered bytes are taken; the other 5 start
        // the next header in the next round. When the header used up the input, this takes 0 and
        // the body waits.
        const qint64 take = std::min<qint64>(m_length - m_body.size(), bytes.size());
        if (m_reserve == FrameReserve::asReceived) {
            // Exactly what arrived: growing by doubling would hold up to twice the bytes received.
            m_body.reserve(m_body.size() + take);
        }
        m_body.append(bytes.first(take));
        bytes = bytes.sliced(take);
        finishBodyIfComplete();
    }
    return {};
}

Result<qint64> FrameAssembler::readFrom(QIODevice& device, qint64 most)
{
    if (m_broken) {
        return *m_broken;
    }
    qint64 total = 0;
    while (total < most) {
        if (m_length < 0) {
            const qsizetype had = m_header.size();
            // Grown to full size so the device can write into it, then cut back to what arrived. A
            // failed read returns -1 and counts as 0.
            m_header.resize(kAgentFrameHeaderBytes);
            const qint64 got = device.read(m_header.data() + had,
                                           std::min(kAgentFrameHeaderBytes - had, most - total));
            m_header.resize(had + std::max<qint64>(got, 0));
            if (got <= 0) {
                break;
            }
            total += got;
            // A short header is tried again at once; the loop ends when the device gives nothing
            // more or the budget is spent.
            if (m_header.size() < kAgentFrameHeaderBytes) {
                continue;
            }
            if (Result<void> started = startBody(); !started) {
                return started.error();
            }
        }
        const qsizetype had = m_body.size();
        // Only what the device holds now, so that nothing is allocated ahead of bytes received.
        const qint64 want =
            std::min({m_length - had, most - total, std::max<qint64>(device.bytesAvailable(), 0)});
        // With 40 bytes missing, 30 left in the budget and 50 in the device, 30 are read. At zero
        // the partial body stays and the next call goes on from there.
        if (want <= 0) {
            break;
        }
        if (m_reserve == FrameReserve::asReceived) {
            m_body.reserve(had + qsizetype(want));
        }
        m_body.resize(had + want);
        const qint64 got = device.read(m_body.data() + had, want);
        m_body.resize(had + std::max<qint64>(got, 0));
        if (got <= 0) {
            break;
        }
        total += got;
        finishBodyIfComplete();
    }
    return total;
}

qint64 FrameAssembler::receiveBody(int descriptor)
{
    // Works only in the middle of a body; headers must come in through append or readFrom.
    if (m_broken || !readsBodyInPlace()) {
        return 0;
    }
    const qsizetype had = m_body.size();
    // The body was reserved at its announced length: resizing within it allocates nothing.
    m_body.resize(m_length);
    qsizetype filled = had;
    while (filled < m_length) {
        // Asks for no more than the rest of this body, so the next frame's header stays in the
        // socket. MSG_DONTWAIT makes the call return at once when nothing is there.
        const ssize_t n =
            ::recv(descriptor, m_body.data() + filled, size_t(m_length - filled), MSG_DONTWAIT);
        if (n > 0) {
            filled += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A closed connection, an empty socket and a failure all end the loop alike, and the
            // returned count does not tell them apart.
            break;
        }
    }
    // Must come before the completion check, which goes by the body's size: at its full length a
    // partly filled body would pass as finished.
    m_body.resize(filled);
    finishBodyIfComplete();
    return filled - had;
}

std::optional<QByteArray> FrameAssembler::takeFrame()
{
    // There is no test of m_broken here, so frames completed before a refused length can still be
    // taken.
    if (m_ready.empty()) {
        return std::nullopt;
    }
    QByteArray body = std::move(m_ready.front());
    m_ready.pop_front();
    return body;
}

qint64 FrameAssembler::heldBytes() const
{
    // Counts the bytes received for the unfinished frame, not the room reserved for it. Finished
    // frames waiting in m_ready are not included.
    return m_header.size() + m_body.size();
}

bool FrameAssembler::midFrame() const
{
    // Even a part of a header counts. If the stream ends while this is true, its last frame was
    // cut off.
    return m_length >= 0 || !m_header.isEmpty();
}

} // namespace olvane
