// Encoding and decoding of the agent socket's frames.
#include "shared/agentlink/AgentFrame.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QtEndian>

#include <algorithm>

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

std::optional<qint64> requestID(const QByteArray& body)
{
    Result<QCborMap> map = readMap(body);
    return map ? idOf(*map) : std::nullopt;
}

Result<AgentRequest> decodeRequest(const QByteArray& body)
{
    Result<QCborMap> map = readMap(body);
    if (!map) {
        return map.error();
    }
    const std::optional<qint64> id = idOf(*map);
    if (!id) {
        return malformed(u"no call id"_s);
    }
    const QCborValue name = map->value(kOperation);
    const std::optional<AgentOperation> operation =
        name.isString() ? operationFromSelector(name.toString()) : std::nullopt;
    if (!operation) {
        return Error{u"unknownOperation"_s, u"unknown operation"_s};
    }
    const std::optional<QList<QCborValue>> arguments = plainValues(map->value(kArguments));
    if (!arguments || !valuesMatch(*arguments, signature(*operation).arguments)) {
        return Error{u"badArguments"_s, u"wrong arguments for "_s + selector(*operation)};
    }
    return AgentRequest{*id, *operation, *arguments};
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
            m_body.reserve(length);
        }
        const qint64 take = std::min<qint64>(m_length - m_body.size(), bytes.size());
        m_body.append(bytes.first(take));
        bytes = bytes.sliced(take);
        if (m_body.size() == m_length) {
            m_ready.push_back(std::exchange(m_body, QByteArray()));
            m_length = -1;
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
