// AgentFrame: the messages on the agent's socket and their length-prefixed CBOR frames.
#pragma once

#include "base/core/Result.h"
#include "shared/agentlink/AgentProtocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCborValue>
#include <QIODevice>
#include <QList>
#include <QString>

#include <deque>
#include <optional>

namespace olvane {

/// The largest reply body the app accepts. Recipe logs reach about 6 MB.
inline constexpr qint64 kMaxAgentFrameBytes = 32 * 1024 * 1024;
/// The largest call body the agent accepts: the largest call carries one compliance or speed
/// test document, far below this.
inline constexpr qint64 kMaxAgentRequestBytes = 1024 * 1024;
/// Each frame starts with its body's length, four bytes, most significant first.
inline constexpr qint64 kAgentFrameHeaderBytes = 4;

/// One call: the caller's id for it, the operation and its arguments.
struct AgentRequest
{
    qint64 id = 0;
    AgentOperation operation = AgentOperation::getStatus;
    QList<QCborValue> arguments;

    friend bool operator==(const AgentRequest&, const AgentRequest&) = default;
};

/// The one answer to a call: the reply's values, or an error that stands for the transport
/// failing that call (unknown operation, wrong arguments, no reply from the service).
struct AgentResponse
{
    qint64 id = 0;
    QList<QCborValue> values;
    std::optional<QString> error;

    friend bool operator==(const AgentResponse&, const AgentResponse&) = default;
};

/// A whole frame (header and body) for a message.
QByteArray encodeRequest(const AgentRequest& request);
QByteArray encodeResponse(const AgentResponse& response);

/// Reads a frame body in one pass, refusing it as soon as it cannot be a call: the argument count
/// is checked before any argument is read, and no argument is built unless it is a plain value.
/// A request's operation must be known and its arguments must fit the operation; a body that is
/// not one well-formed message is an error. `id` receives the call's id whenever it could be
/// read, so that a refused call can still be answered.
Result<AgentRequest> decodeRequest(QByteArrayView body, std::optional<qint64>* id = nullptr);
/// Reads a frame body as a response; the values are checked against the call's signature by
/// whoever made the call.
Result<AgentResponse> decodeResponse(QByteArrayView body);

/// How a frame's body grows while it arrives.
enum class FrameReserve {
    /// Exactly with the bytes received: for a peer that anyone may be.
    asReceived,
    /// To the announced length at once: for a peer already checked, whose large frames are then
    /// read in place without growing.
    announced,
};

/// Cuts a byte stream into frame bodies. A length above the cap (or zero) breaks the stream at
/// its header: the body is never taken in, so a peer cannot make this side hold more than one
/// capped frame. With `asReceived`, memory grows with the bytes received, never with the length a
/// header announces.
class FrameAssembler
{
public:
    explicit FrameAssembler(qint64 cap = kMaxAgentFrameBytes,
                            FrameReserve reserve = FrameReserve::asReceived);

    /// Takes the next bytes of the stream. An error is final: the stream cannot be resynchronised.
    Result<void> append(QByteArrayView bytes);
    /// Reads at most `most` bytes of the stream from `device` straight into the frame they
    /// belong to; the number read, or the framing's error.
    Result<qint64> readFrom(QIODevice& device, qint64 most);
    /// Whether the body of a frame is under way and reserved whole, so that the rest of it can
    /// be read straight from the kernel.
    bool readsBodyInPlace() const { return m_reserve == FrameReserve::announced && m_length >= 0; }
    /// Reads the rest of the body under way straight from the socket `descriptor` into the frame,
    /// without waiting and never past the frame's end (the bytes after it stay in the kernel);
    /// the number read. The end of the stream and the socket's errors read as nothing, and are
    /// left for the socket's owner to find.
    qint64 receiveBody(int descriptor);
    /// The next complete body, oldest first.
    std::optional<QByteArray> takeFrame();
    /// Bytes of an unfinished frame held now (header or body).
    qint64 heldBytes() const;
    /// Bytes received so far that belong to a frame not yet complete.
    bool midFrame() const;
    /// How many frames have been completed so far.
    qint64 completedFrames() const { return m_completed; }

private:
    /// Takes a complete header; an error when its length is refused.
    Result<void> startBody();
    void finishBodyIfComplete();

    qint64 m_cap;
    FrameReserve m_reserve;
    QByteArray m_header;
    qint64 m_length = -1;
    QByteArray m_body;
    std::optional<Error> m_broken;
    std::deque<QByteArray> m_ready;
    qint64 m_completed = 0;
};

} // namespace olvane
