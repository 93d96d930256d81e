// Tests of the agent socket's frames: value kinds, the size cap, truncation and garbage.
#include "shared/agentlink/AgentFrame.h"

#include <QBuffer>
#include <QCborArray>
#include <QCborMap>
#include <QDateTime>
#include <QElapsedTimer>
#include <QtEndian>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <limits>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Checks how agent requests and responses become frames, a four-byte big-endian length followed by
// a CBOR body, and how they are read back. A FrameAssembler takes in bytes through append,
// readFrom or receiveBody, and takeFrame hands out finished bodies for decodeRequest or
// decodeResponse. Besides round trips, the tests build headers and bodies by hand to reach input
// the encoders do not give: wrong lengths, wrong types, cut or oversized messages. They also fix
// how much is held and how much stays in the socket.
QByteArray bodyOf(const QByteArray& frame)
{
    return frame.mid(kAgentFrameHeaderBytes);
}

// Gives the length alone, so that a test can announce a body of any size without sending it.
QByteArray header(quint32 length)
{
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian<quint32>(length, out.data());
    return out;
}

TEST(AgentFrameTest, EveryValueKindRoundTrips)
{
    // Empty text and empty bytes stand side by side because they must not turn into each other,
    // and the integers reach both ends of 64 bits. The byte array needs its explicit length since
    // it begins with a zero byte.
    const QList<QCborValue> values{
        QCborValue(u""_s),
        QCborValue(u"héllo ✓ \u0000 end"_s),
        QCborValue(QByteArray()),
        QCborValue(QByteArray("\0\xff{\"a\":1}", 10)),
        QCborValue(true),
        QCborValue(false),
        QCborValue(qint64(0)),
        QCborValue(std::numeric_limits<qint64>::min()),
        QCborValue(std::numeric_limits<qint64>::max()),
        QCborValue(qint64(-1)),
        QCborValue(nullptr),
    };
    const AgentResponse response{42, values, std::nullopt};
    Result<AgentResponse> decoded = decodeResponse(bodyOf(encodeResponse(response)));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message.toStdString();
    EXPECT_EQ(*decoded, response);
    for (qsizetype i = 0; i < values.size(); ++i) {
        EXPECT_EQ(decoded->values[i].type(), values[i].type()) << i;
    }

    // A refusal carries its text and no values, and must come back the same way.
    const AgentResponse failed{7, {}, u"refused"_s};
    EXPECT_EQ(*decodeResponse(bodyOf(encodeResponse(failed))), failed);

    const QList<AgentRequest> requests{
        {1, AgentOperation::getStatus, {}},
        {2, AgentOperation::adoptDeviceCredential, {QCborValue(u"dev-1"_s), QCborValue(u"tok"_s)}},
        {3, AgentOperation::submitCompliance, {QCborValue(QByteArray("[1,2]"))}},
        {4,
         AgentOperation::searchAppLogs,
         {QCborValue(u"Mail"_s), QCborValue(std::numeric_limits<qint64>::max())}},
        {std::numeric_limits<qint64>::max(),
         AgentOperation::recheckControl,
         {QCborValue(u"fw.on"_s)}},
    };
    for (const AgentRequest& request : requests) {
        Result<AgentRequest> back = decodeRequest(bodyOf(encodeRequest(request)));
        ASSERT_TRUE(back.ok()) << back.error().message.toStdString();
        EXPECT_EQ(*back, request);
    }
}

TEST(AgentFrameTest, EveryOperationHasOneSelectorBothWays)
{
    // A new operation has to raise this number. Once it is in the list, the loop below also checks
    // its suffix, that its selector is its own and that the selector leads back to it.
    ASSERT_EQ(allAgentOperations().size(), 17);
    QSet<QString> seen;
    for (AgentOperation operation : allAgentOperations()) {
        const QString name = selector(operation);
        EXPECT_TRUE(name.endsWith(u"withReply:"_s) || name.endsWith(u"WithReply:"_s))
            << name.toStdString();
        EXPECT_FALSE(seen.contains(name));
        seen.insert(name);
        EXPECT_EQ(operationFromSelector(name), operation);
    }
    // Only the whole selector is recognised; the bare name before its suffix is not.
    EXPECT_EQ(operationFromSelector(u"getStatus"_s), std::nullopt);
}

TEST(AgentFrameTest, AssemblerCutsFramesAcrossAnySplit)
{
    QByteArray stream;
    QList<AgentRequest> sent;
    for (int i = 1; i <= 3; ++i) {
        sent.append({i, AgentOperation::recheckControl, {QCborValue(QString(i * 100, u'x'))}});
        stream += encodeRequest(sent.last());
    }
    // Steps of 1 and 3 cut through the four-byte header itself, and 7 puts a header's end and a
    // body's start into one piece. The last step delivers all three frames in a single append.
    for (qsizetype step : {qsizetype(1), qsizetype(3), qsizetype(7), stream.size()}) {
        SCOPED_TRACE(step);
        FrameAssembler assembler;
        QList<AgentRequest> got;
        for (qsizetype at = 0; at < stream.size(); at += step) {
            ASSERT_TRUE(assembler
                            .append(QByteArrayView(stream).sliced(at).first(
                                std::min(step, stream.size() - at)))
                            .ok());
            // One append may complete several frames, so takeFrame is called until it has none
            // left.
            while (std::optional<QByteArray> body = assembler.takeFrame()) {
                got.append(*decodeRequest(*body));
            }
        }
        EXPECT_EQ(got, sent);
        EXPECT_FALSE(assembler.midFrame());
    }
}

TEST(AgentFrameTest, FramesReadStraightFromADeviceComeOutWholeWhateverTheReserve)
{
    QByteArray stream;
    QList<AgentResponse> sent;
    for (int i = 1; i <= 3; ++i) {
        // The byte strings are 3000, 6000 and 9000 long, so with reads of 4096 the larger ones
        // need several reads, while a read of up to 1 << 20 can take the whole stream.
        sent.append({i,
                     {QCborValue(QByteArray(i * 3000, char('a' + i))), QCborValue(nullptr)},
                     std::nullopt});
        stream += encodeResponse(sent.last());
    }
    // Both ways of reserving room must give the same frames; the choice may change only how memory
    // is set aside.
    const struct
    {
        const char* name;
        FrameReserve reserve;
    } reserves[] = {{"as received", FrameReserve::asReceived},
                    {"announced", FrameReserve::announced}};
    for (const auto& r : reserves) {
        for (qint64 most : {qint64(1), qint64(5), qint64(4096), qint64(1) << 20}) {
            SCOPED_TRACE(std::string(r.name) + ", reads of " + std::to_string(most));
            QBuffer device(&stream);
            ASSERT_TRUE(device.open(QIODevice::ReadOnly));
            FrameAssembler assembler(kMaxAgentFrameBytes, r.reserve);
            QList<AgentResponse> got;
            for (;;) {
                const Result<qint64> read = assembler.readFrom(device, most);
                ASSERT_TRUE(read.ok());
                ASSERT_LE(*read, most);
                // Frames are taken out before the check for a read of 0, so nothing finished is
                // left behind when the loop ends.
                while (std::optional<QByteArray> body = assembler.takeFrame()) {
                    got.append(*decodeResponse(*body));
                }
                if (*read == 0) {
                    break;
                }
            }
            EXPECT_EQ(got, sent);
            EXPECT_FALSE(assembler.midFrame());
        }
    }
    // An announced length over the cap is refused from the device as from bytes.
    QByteArray tooLarge = header(2048) + QByteArray(2048, 'x');
    // All 2048 announced bytes are present, so the refusal comes from the cap of 1024 and not from
    // missing data, and none of them is kept.
    QBuffer device(&tooLarge);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    FrameAssembler capped(1024, FrameReserve::announced);
    const Result<qint64> refused = capped.readFrom(device, 1 << 20);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, u"frameSize"_s);
    EXPECT_EQ(capped.heldBytes(), 0);
}

/// Both ends of a local stream socket, closed at the end.
struct SocketPair
{
    // -1 marks an end that is not open. The destructor skips it, so a test may close an end early
    // if it puts -1 in its place.
    int ends[2] = {-1, -1};
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends); }
    ~SocketPair()
    {
        for (int end : ends) {
            if (end >= 0) {
                ::close(end);
            }
        }
    }
    // Nobody reads while this runs, so the bytes must fit into the socket's buffer in one call. A
    // failed assertion leaves only this function, not the test.
    void send(QByteArrayView bytes) const
    {
        ASSERT_EQ(::send(ends[0], bytes.data(), size_t(bytes.size()), 0), bytes.size());
    }
    // The bytes returned are also taken out of the socket. MSG_DONTWAIT makes an empty socket
    // answer -1 at once, which becomes an empty array instead of a negative length.
    QByteArray leftInKernel() const
    {
        QByteArray left(1 << 16, Qt::Uninitialized);
        const ssize_t n = ::recv(ends[1], left.data(), size_t(left.size()), MSG_DONTWAIT);
        return left.first(std::max<ssize_t>(n, 0));
    }
};

TEST(AgentFrameTest, TheRestOfABodyIsReadFromTheKernelUpToTheFrameEndOnly)
{
    const QByteArray first =
        encodeResponse({1, {QCborValue(QByteArray(40000, 'r')), QCborValue(nullptr)}, {}});
    const QByteArray next = encodeResponse({2, {QCborValue(u"after"_s)}, {}});
    // Both sizes count from the start of the first frame, its header included. In the last case
    // 1000 bytes are held and the first send brings the total to 20000, so it carries 19000.
    const struct
    {
        const char* name;
        qsizetype alreadyHeld; // bytes of the first frame taken in before, as from the socket
        qsizetype sentBeforeRead;
    } cases[] = {
        {"only the header held", kAgentFrameHeaderBytes, first.size()},
        {"part of the body held", 1000, first.size()},
        {"the body arriving in two parts", 1000, 20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        FrameAssembler assembler(kMaxAgentFrameBytes, FrameReserve::announced);
        ASSERT_TRUE(assembler.append(QByteArrayView(first).first(c.alreadyHeld)).ok());
        // A complete header is enough for reading in place: the first case holds no byte of the
        // body yet.
        ASSERT_TRUE(assembler.readsBodyInPlace());
        pair.send(QByteArrayView(first).sliced(c.alreadyHeld, c.sentBeforeRead - c.alreadyHeld));
        if (c.sentBeforeRead < first.size()) {
            EXPECT_EQ(assembler.receiveBody(pair.ends[1]), c.sentBeforeRead - c.alreadyHeld);
            EXPECT_FALSE(assembler.takeFrame()) << "half a body is no frame";
            EXPECT_EQ(assembler.receiveBody(pair.ends[1]), 0) << "nothing waits: no blocking";
            pair.send(QByteArrayView(first).sliced(c.sentBeforeRead));
        }
        // The next frame is queued right behind the first, so a read that went past the frame's
        // end would swallow some of it. The last check of the round finds it untouched.
        pair.send(next);
        // This one call has to bring in all that is missing, because the body is taken directly
        // afterwards.
        EXPECT_GT(assembler.receiveBody(pair.ends[1]), 0);
        const std::optional<QByteArray> body = assembler.takeFrame();
        ASSERT_TRUE(body);
        EXPECT_EQ(*body, bodyOf(first));
        // With the body handed out there is no known length to read up to, so the next header has
        // to come in through append or readFrom.
        EXPECT_FALSE(assembler.readsBodyInPlace());
        EXPECT_EQ(assembler.receiveBody(pair.ends[1]), 0) << "between frames nothing is read";
        EXPECT_EQ(pair.leftInKernel(), next) << "the next frame stays whole in the kernel";
    }
}

TEST(AgentFrameTest, OnlyABodyReservedWholeIsReadFromTheKernel)
{
    // A peer anyone may be is read as its bytes arrive, never into room its header announced.
    const QByteArray frame = encodeResponse({1, {QCborValue(QByteArray(5000, 'x'))}, {}});
    // The rest of the frame is waiting in this socket, so the 0 from receiveBody below means that
    // it declined to read, not that there was nothing.
    SocketPair pair;
    FrameAssembler asReceived(kMaxAgentFrameBytes, FrameReserve::asReceived);
    ASSERT_TRUE(asReceived.append(QByteArrayView(frame).first(100)).ok());
    pair.send(QByteArrayView(frame).sliced(100));
    EXPECT_FALSE(asReceived.readsBodyInPlace());
    EXPECT_EQ(asReceived.receiveBody(pair.ends[1]), 0);
    // heldBytes leaves out the header: of the 100 bytes taken in, 96 belong to the body.
    EXPECT_EQ(asReceived.heldBytes(), 100 - kAgentFrameHeaderBytes);

    // A peer that hangs up mid-body leaves the frame unfinished, for the socket to report.
    FrameAssembler announced(kMaxAgentFrameBytes, FrameReserve::announced);
    ASSERT_TRUE(announced.append(QByteArrayView(frame).first(100)).ok());
    // The end is closed early to play the peer that hangs up. Exchanging it for -1 first keeps the
    // destructor from closing the same descriptor twice.
    SocketPair cut;
    cut.send(QByteArrayView(frame).sliced(100, 50));
    ::close(std::exchange(cut.ends[0], -1));
    EXPECT_EQ(announced.receiveBody(cut.ends[1]), 50);
    // A closed peer gives 0 just as an empty socket does, so this result alone does not tell the
    // two apart.
    EXPECT_EQ(announced.receiveBody(cut.ends[1]), 0);
    EXPECT_FALSE(announced.takeFrame());
    EXPECT_TRUE(announced.midFrame());
    // The 50 bytes that did arrive are kept: 100 and 50, less the four of the header, make 146.
    EXPECT_EQ(announced.heldBytes(), 150 - kAgentFrameHeaderBytes);
}

TEST(AgentFrameTest, FrameOverTheCapIsRefusedAtItsHeader)
{
    // The cap applies to the body alone. A body of 1024 passes although its frame is 1028 bytes
    // long, and 1025 is refused below before any body byte has come.
    FrameAssembler assembler(1024);
    ASSERT_TRUE(assembler.append(header(1024) + QByteArray(1024, 'a')).ok());
    EXPECT_TRUE(assembler.takeFrame().has_value());

    // A claimed 4 GB body: refused from the header alone, and nothing after it is taken in.
    Result<void> refused = assembler.append(header(0xFFFFFFFFu) + QByteArray(4096, 'b'));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, u"frameSize"_s);
    EXPECT_EQ(assembler.heldBytes(), 0);
    EXPECT_FALSE(assembler.append(QByteArray(10, 'c')).ok()) << "a broken stream stays broken";
    EXPECT_EQ(assembler.heldBytes(), 0);

    FrameAssembler justOver(1024);
    EXPECT_FALSE(justOver.append(header(1025)).ok());
    FrameAssembler empty;
    EXPECT_FALSE(empty.append(header(0)).ok()) << "an empty frame is no message";
}

TEST(AgentFrameTest, TruncatedFrameYieldsNothing)
{
    const QByteArray frame = encodeRequest({1, AgentOperation::getStatus, {}});
    // Cuts of 1 and 3 end inside the header, 4 leaves a full header without a body, and the last
    // one lacks a single byte. Even a partial header counts as being mid-frame.
    for (qsizetype cut : {qsizetype(1), qsizetype(3), qsizetype(4), frame.size() - 1}) {
        SCOPED_TRACE(cut);
        FrameAssembler assembler;
        ASSERT_TRUE(assembler.append(frame.first(cut)).ok());
        EXPECT_FALSE(assembler.takeFrame().has_value());
        EXPECT_TRUE(assembler.midFrame());
    }
    // A body cut short inside the CBOR itself.
    const QByteArray body = bodyOf(frame);
    // The assembler checks only lengths, so the decoder must notice by itself that the message is
    // incomplete.
    EXPECT_FALSE(decodeRequest(body.first(body.size() - 1)).ok());
}

QByteArray cbor(const QCborValue& value)
{
    return value.toCbor();
}

// All three parts are plain QCborValues so that a case can put the wrong type in any of them.
QCborMap call(QCborValue id, QCborValue op, QCborValue args)
{
    QCborMap map;
    map.insert(u"id"_s, id);
    map.insert(u"op"_s, op);
    map.insert(u"args"_s, args);
    return map;
}

TEST(AgentFrameTest, GarbageIsRefused)
{
    const QCborValue status(u"getStatusWithReply:"_s);
    const QCborValue recheck(u"recheckControl:withReply:"_s);
    struct Case
    {
        const char* name;
        QByteArray body;
        QString code;
        // Tells whether the caller still learns the id although decoding failed. With it the
        // refusal can be sent back as the answer to that call.
        bool idReadable;
    };
    // The expected codes follow the order of checks. Without a usable id, which must be an integer
    // and not negative, a body is malformed and gives no id. After that an unknown operation is
    // reported, and then arguments wrong in number or kind. Stray bytes after a message are
    // malformed too, but its id can still be read.
    const QList<Case> cases{
        {"random bytes", QByteArray("\xff\xfe\x00garbage", 10), u"malformed"_s, false},
        {"text", QByteArray("{\"id\":1}"), u"malformed"_s, false},
        {"an array", cbor(QCborArray{1, 2}), u"malformed"_s, false},
        {"no id", cbor(QCborMap{{u"op"_s, status}, {u"args"_s, QCborArray()}}), u"malformed"_s,
         false},
        {"negative id", cbor(call(-1, status, QCborArray())), u"malformed"_s, false},
        {"text id", cbor(call(u"1"_s, status, QCborArray())), u"malformed"_s, false},
        {"bytes after the message", cbor(call(1, status, QCborArray())) + "\x01", u"malformed"_s,
         true},
        {"unknown operation", cbor(call(1, u"rmRfWithReply:"_s, QCborArray())),
         u"unknownOperation"_s, true},
        {"missing argument", cbor(call(1, recheck, QCborArray())), u"badArguments"_s, true},
        {"extra argument", cbor(call(1, status, QCborArray{1})), u"badArguments"_s, true},
        {"arguments not a list", cbor(call(1, recheck, u"fw"_s)), u"badArguments"_s, true},
        {"float argument", cbor(call(1, recheck, QCborArray{1.5})), u"badArguments"_s, true},
        {"nested argument", cbor(call(1, recheck, QCborArray{QCborArray{u"x"_s}})),
         u"badArguments"_s, true},
        {"tagged date argument",
         cbor(call(1, recheck, QCborArray{QCborValue(QDateTime::fromSecsSinceEpoch(0))})),
         u"badArguments"_s, true},
        {"null for a required string", cbor(call(1, recheck, QCborArray{nullptr})),
         u"badArguments"_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared anew in each round, so an id from an earlier case cannot make a later one pass.
        std::optional<qint64> id;
        Result<AgentRequest> decoded = decodeRequest(c.body, &id);
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error().code, c.code);
        EXPECT_EQ(id.has_value(), c.idReadable);
        // This can fail only for the malformed cases: a body that is no proper message must not
        // pass as a response either.
        EXPECT_FALSE(decodeResponse(c.body).ok() && c.code == u"malformed"_s);
    }
}

TEST(AgentFrameTest, RepliesThatAreNotPlainValuesAreRefused)
{
    const auto reply = [](QCborMap map) { return cbor(map); };
    struct Case
    {
        const char* name;
        QByteArray body;
        // No value means the body must be refused; the comparison below does not look at the
        // reason.
        std::optional<AgentResponse> expected;
    };
    // A reply needs an id and either a list of plain values or an error text. A list of 17 values
    // is refused, and so is a member that is not known, even next to a valid reply. In the last
    // case the 100-byte string is encoded at the end, so chopping 10 bytes leaves it shorter than
    // its announced length.
    const QList<Case> cases{
        {"values", reply({{u"id"_s, 3}, {u"reply"_s, QCborArray{QByteArray("b"), u"a"_s}}}),
         AgentResponse{3, {QCborValue(QByteArray("b")), QCborValue(u"a"_s)}, std::nullopt}},
        {"an error", reply({{u"id"_s, 4}, {u"error"_s, u"no"_s}}), AgentResponse{4, {}, u"no"_s}},
        {"no id", reply({{u"reply"_s, QCborArray{}}}), std::nullopt},
        {"neither reply nor error", reply({{u"id"_s, 1}}), std::nullopt},
        {"an error that is not text", reply({{u"id"_s, 1}, {u"error"_s, 5}}), std::nullopt},
        {"a nested value", reply({{u"id"_s, 1}, {u"reply"_s, QCborArray{QCborArray{1}}}}),
         std::nullopt},
        {"a float", reply({{u"id"_s, 1}, {u"reply"_s, QCborArray{1.5}}}), std::nullopt},
        {"more values than any reply has",
         reply(
             {{u"id"_s, 1},
              {u"reply"_s, QCborArray{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}}}),
         std::nullopt},
        {"an unknown member", reply({{u"id"_s, 1}, {u"reply"_s, QCborArray{}}, {u"x"_s, 1}}),
         std::nullopt},
        {"bytes after the reply", reply({{u"id"_s, 1}, {u"reply"_s, QCborArray{}}}) + "\x01",
         std::nullopt},
        {"cut short",
         reply({{u"id"_s, 1}, {u"reply"_s, QCborArray{QByteArray(100, 'x')}}}).chopped(10),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<AgentResponse> decoded = decodeResponse(c.body);
        EXPECT_EQ(decoded.toOptional(), c.expected);
    }
}

/// A call's body whose arguments are `count` one-byte items, the array's length announced first.
QByteArray manyItems(const QString& selectorName, quint64 count, qint64 itemsPresent)
{
    // A map of two members starts with the byte 0xa2. Raising it to 0xa3 announces a third, which
    // the key and the array appended below then supply. The id is thus encoded before the
    // arguments and can be read without going through them.
    QByteArray body = cbor(QCborMap{{u"id"_s, 9}, {u"op"_s, selectorName}});
    body[0] = char(0xa3); // three members, the third appended by hand
    body += cbor(u"args"_s);
    body += char(0x9b); // an array with an eight-byte length
    QByteArray length(8, Qt::Uninitialized);
    qToBigEndian<quint64>(count, length.data());
    body += length;
    // 0x01 is the integer 1 in a single byte. itemsPresent may be smaller than count, and the body
    // then ends before the announced items do.
    body += QByteArray(itemsPresent, char(0x01));
    return body;
}

TEST(AgentFrameTest, AnOversizedArgumentListIsRefusedBeforeItsItemsAreRead)
{
    struct Case
    {
        const char* name;
        QString selector;
        quint64 count;
        qint64 present;
    };
    // The first two bodies really hold their million items, so the count must be judged before
    // they are decoded, even when the operation is unknown. The third is only a few bytes long,
    // and a decoder that set aside room by the announced count would ask for over four billion
    // items.
    const Case cases[] = {
        {"a million items for a call that takes one", u"recheckControl:withReply:"_s, 1000000,
         1000000},
        {"a million items for an unknown operation", u"rmRfWithReply:"_s, 1000000, 1000000},
        {"four billion announced, none sent", u"getStatusWithReply:"_s, 0xFFFFFFFFull, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray body = manyItems(c.selector, c.count, c.present);
        std::optional<qint64> id;
        // Started after the body has been built, so the time limit covers the decoding alone.
        QElapsedTimer timer;
        timer.start();
        const Result<AgentRequest> decoded = decodeRequest(body, &id);
        // Building a million values (what a whole-body decode does) takes far longer than this.
        EXPECT_LT(timer.elapsed(), 20);
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(id, std::optional<qint64>(9)) << "refused with an answer, not a dropped peer";
    }
}

} // namespace
} // namespace olvane
