// Encoding and decoding of the agent socket's frames.
#include "shared/agentlink/AgentFrame.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QtEndian>

#include <algorithm>
#include <limits>

namespace olvane {

using namespace Qt::StringLiterals;

namespace {

const QString kId = u"id"_s;
const QString kOperation = u"op"_s;
const QString kArguments = u"args"_s;
const QString kReply = u"reply"_s;
const QString kError = u"error"_s;

QByteArray frame(const QCborMap& message)
{
    QByteArray out = message.toCborValue().toCbor();
    const quint32 length = static_cast<quint32>(out.size());
    out.prepend(kAgentFrameHeaderBytes, '\0');
    qToBigEndian<quint32>(length, out.data());
    return out;
}

QCborArray toArray(const QList<QCborValue>& values)
{
    QCborArray array;
    for (const QCborValue& v : values) {
        array.append(v);
    }
    return array;
}

Error malformed(const QString& why)
{
    return Error{u"malformed"_s, why};
}

/// The body as one CBOR map, with nothing after it.
Result<QCborMap> readMap(const QByteArray& bytes)
{
    QCborStreamReader reader(bytes);
    const QCborValue value = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError) {
        return malformed(u"not CBOR: "_s + reader.lastError().toString());
    }
    if (reader.currentOffset() != bytes.size()) {
        return malformed(u"bytes after the message"_s);
    }
    if (!value.isMap()) {
        return malformed(u"not a map"_s);
    }
    return value.toMap();
}

std::optional<qint64> idOf(const QCborMap& map)
{
    const QCborValue id = map.value(kId);
    if (!id.isInteger() || id.toInteger() < 0) {
        return std::nullopt;
    }
    return id.toInteger();
}

/// The array's values, only when every one is a plain value that may cross.
std::optional<QList<QCborValue>> plainValues(const QCborValue& value)
{
    if (!value.isArray()) {
        return std::nullopt;
    }
    QList<QCborValue> values;
    for (const QCborValue& v : value.toArray()) {
        if (!(v.isString() || v.isByteArray() || v.isBool() || v.isInteger() || v.isNull())) {
            return std::nullopt;
        }
        values.append(v);
    }
    return values;
}

} // namespace

QByteArray encodeRequest(const AgentRequest& request)
{
    QCborMap map;
    map.insert(kId, request.id);
    map.insert(kOperation, selector(request.operation));
    map.insert(kArguments, toArray(request.arguments));
    return frame(map);
}

QByteArray encodeResponse(const AgentResponse& response)
{
    QCborMap map;
    map.insert(kId, response.id);
    if (response.error) {
        map.insert(kError, *response.error);
    } else {
        map.insert(kReply, toArray(response.values));
    }
    return frame(map);
}

namespace {

/// The whole of a text or byte string at the reader, or nothing when it is broken.
template <typename Chunk, typename Read>
std::optional<Chunk> readWhole(Read read)
{
    Chunk whole;
    auto part = read();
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
        if (value > quint64(std::numeric_limits<qint64>::max()) || !reader.next()) {
            return std::nullopt;
        }
        return qint64(value);
    }
    if (reader.isNegativeInteger()) {
        // The encoded number n stands for -1 - n.
        const quint64 n = quint64(reader.toNegativeInteger()) - 1;
        if (n > quint64(std::numeric_limits<qint64>::max()) || !reader.next()) {
            return std::nullopt;
        }
        return -1 - qint64(n);
    }
    return std::nullopt;
}

/// One argument, only when it is a plain value that may cross.
std::optional<QCborValue> readPlainValue(QCborStreamReader& reader)
{
    if (reader.isString()) {
        const std::optional<QString> text = readText(reader);
        return text ? std::optional<QCborValue>(QCborValue(*text)) : std::nullopt;
    }
    if (reader.isByteArray()) {
        const std::optional<QByteArray> bytes =
            readWhole<QByteArray>([&reader] { return reader.readByteArray(); });
        return bytes ? std::optional<QCborValue>(QCborValue(*bytes)) : std::nullopt;
    }
    if (reader.isBool()) {
        const bool value = reader.toBool();
        return reader.next() ? std::optional<QCborValue>(QCborValue(value)) : std::nullopt;
    }
    if (reader.isNull()) {
        return reader.next() ? std::optional<QCborValue>(QCborValue(QCborValue::Null))
                             : std::nullopt;
    }
    const std::optional<qint64> integer = readInteger(reader);
    return integer ? std::optional<QCborValue>(QCborValue(*integer)) : std::nullopt;
}

/// The most arguments any operation takes.
qsizetype mostArguments()
{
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
            unknownOperation = !operation;
        } else if (*key == kArguments && !arguments && !argumentsRefused) {
            const qsizetype allowed =
                operation ? signature(*operation).arguments.size() : mostArguments();
            if (!reader.isArray() || !reader.isLengthKnown() ||
                reader.length() > quint64(allowed) || !reader.enterContainer()) {
                argumentsRefused = true;
                break;
            }
            QList<QCborValue> values;
            while (reader.hasNext()) {
                std::optional<QCborValue> value = readPlainValue(reader);
                if (!value) {
                    argumentsRefused = true;
                    break;
                }
                values.append(std::move(*value));
            }
            if (argumentsRefused || !reader.leaveContainer()) {
                argumentsRefused = true;
                break;
            }
            arguments = std::move(values);
        } else {
            return malformed(u"unexpected member in a call"_s);
        }
    }
    if (!id) {
        return malformed(u"no call id"_s);
    }
    if (unknownOperation || (!operation && !argumentsRefused)) {
        return Error{u"unknownOperation"_s, u"unknown operation"_s};
    }
    if (argumentsRefused || !arguments ||
        !valuesMatch(*arguments, signature(*operation).arguments)) {
        return badArguments(operation);
    }
    if (!reader.leaveContainer() || reader.lastError() != QCborError::NoError ||
        reader.currentOffset() != body.size()) {
        return malformed(u"bytes after the call"_s);
    }
    return AgentRequest{*id, *operation, std::move(*arguments)};
}

Result<AgentResponse> decodeResponse(const QByteArray& body)
{
    Result<QCborMap> map = readMap(body);
    if (!map) {
        return map.error();
    }
    const std::optional<qint64> id = idOf(*map);
    if (!id) {
        return malformed(u"no call id"_s);
    }
    const QCborValue error = map->value(kError);
    if (error.isString()) {
        return AgentResponse{*id, {}, error.toString()};
    }
    const std::optional<QList<QCborValue>> values = plainValues(map->value(kReply));
    if (!values) {
        return malformed(u"no reply values"_s);
    }
    return AgentResponse{*id, *values, std::nullopt};
}

FrameAssembler::FrameAssembler(qint64 cap)
    : m_cap(cap)
{}

Result<void> FrameAssembler::append(QByteArrayView bytes)
{
    if (m_broken) {
        return *m_broken;
    }
    while (!bytes.isEmpty()) {
        if (m_length < 0) {
            const qint64 need = kAgentFrameHeaderBytes - m_header.size();
            const qint64 take = std::min<qint64>(need, bytes.size());
            m_header.append(bytes.first(take));
            bytes = bytes.sliced(take);
            if (m_header.size() < kAgentFrameHeaderBytes) {
                break;
            }
            const qint64 length = qFromBigEndian<quint32>(m_header.constData());
            m_header.clear();
            if (length == 0 || length > m_cap) {
                m_broken = Error{u"frameSize"_s, u"frame of "_s + QString::number(length) +
                                                     u" bytes refused (at most "_s +
                                                     QString::number(m_cap) + u")"_s};
                return *m_broken;
            }
            m_length = length;
            m_body.clear();
        }
        const qint64 take = std::min<qint64>(m_length - m_body.size(), bytes.size());
        // Exactly what arrived: growing by doubling would hold up to twice the bytes received.
        m_body.reserve(m_body.size() + take);
        m_body.append(bytes.first(take));
        bytes = bytes.sliced(take);
        if (m_body.size() == m_length) {
            m_ready.push_back(std::exchange(m_body, QByteArray()));
            m_length = -1;
            ++m_completed;
        }
    }
    return {};
}

std::optional<QByteArray> FrameAssembler::takeFrame()
{
    if (m_ready.empty()) {
        return std::nullopt;
    }
    QByteArray body = std::move(m_ready.front());
    m_ready.pop_front();
    return body;
}

qint64 FrameAssembler::heldBytes() const
{
    return m_header.size() + m_body.size();
}

bool FrameAssembler::midFrame() const
{
    return m_length >= 0 || !m_header.isEmpty();
}

} // namespace olvane
