// Tests of the capped download against a loopback HTTPS server: bodies that announce no length,
// and a device that refuses what it is given.
#include "os/CappedDownload.h"

#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackHttps.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <string>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// Downloads from a local HTTPS server under a cap and checks the three ways it can end: complete,
// over the cap, or refused by the output device. The fixture's route sends as many bytes as the
// size parameter asks for, in chunks, so the client can find out the length only by counting.
// fetch() builds the URL, waits for the end and hands back the result. The cap itself is allowed:
// 100,000 bytes pass and 100,001 do not.
constexpr qint64 kCap = 100'000;

/// Serves /body?size=N as chunks, without a length to stop at before it arrives.
class CappedDownloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.routes().Get(
            "/body", [](const httplib::Request& request, httplib::Response& response) {
                const auto total = size_t(std::stoll(request.get_param_value("size")));
                // The provider is called again for each chunk after this handler has returned, so
                // it holds the total by value.
                response.set_chunked_content_provider(
                    "application/octet-stream", [total](size_t offset, httplib::DataSink& sink) {
                        static const std::string block(16 * 1024, 'x');
                        if (offset >= total) {
                            sink.done();
                            return true;
                        }
                        // The last block is cut to fit: 100,000 bytes go out as six blocks of
                        // 16,384 and one of 1,696.
                        return sink.write(block.data(), std::min(block.size(), total - offset));
                    });
            });
        ASSERT_TRUE(server.start());
    }

    CappedDownload fetch(qint64 size, const std::shared_ptr<QIODevice>& out)
    {
        const QUrl url = server.url(u"/body?size=%1"_s.arg(size));
        const auto ended = test::finish(cappedDownload(url, out, kCap, server.tls()));
        EXPECT_TRUE(ended);
        // A wait that gives no result is recorded as a failure above, and the default value lets
        // the test run on without reading an empty optional.
        return ended.value_or(CappedDownload{});
    }

    test::LoopbackHttps server;
};

TEST_F(CappedDownloadTest, StopsABodyWithoutALengthAtTheCap)
{
    const struct
    {
        const char* name;
        qint64 size;
        bool tooLarge;
    } cases[] = {
        {"exactly the cap", kCap, false},
        {"one byte over", kCap + 1, true},
        {"far over", 10 * kCap, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = std::make_shared<QBuffer>();
        out->open(QIODevice::WriteOnly);
        const CappedDownload ended = fetch(c.size, out);
        EXPECT_EQ(ended.tooLarge, c.tooLarge);
        EXPECT_LE(out->size(), kCap);
        if (!c.tooLarge) {
            EXPECT_EQ(ended.status, 200);
            EXPECT_EQ(ended.error, QNetworkReply::NoError);
            EXPECT_EQ(out->size(), c.size);
        }
    }
}

TEST_F(CappedDownloadTest, ADeviceThatRefusesTheBodyEndsIt)
{
    auto out = std::make_shared<QBuffer>();
    // A buffer opened for reading only refuses every write.
    out->open(QIODevice::ReadOnly);
    const CappedDownload ended = fetch(4 * kCap, out);
    EXPECT_TRUE(ended.writeFailed);
    EXPECT_FALSE(ended.tooLarge);
}

} // namespace
} // namespace olvane
