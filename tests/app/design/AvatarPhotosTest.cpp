// Tests of the avatar's photo: fetched only over https, kept per address, initials otherwise.
#include "app/design/OVNAvatar.h"
#include "app/design/OVNAvatarPhotos.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNType.h"
#include "tests/support/LoopbackHttps.h"
#include "tests/support/ServingThread.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <atomic>

namespace olvane {
namespace {

// The picture is one flat colour and PNG loses nothing, so a pixel read back from the avatar can
// be compared exactly, however the 40 by 30 image is scaled or cropped to the disc.
std::string pngOf(const QColor& color)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Samples at half the width and a quarter of the height, (20, 10) in a 40 by 40 widget. The
// initials test expects the bare disc colour there, so the letters must not reach that point. The
// empty render flags leave out the window background, and the alpha is forced to full so that the
// result compares with opaque colours.
QRgb centreOf(OVNAvatar& avatar)
{
    QImage image(avatar.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    avatar.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image.pixel(avatar.width() / 2, avatar.height() / 4) | 0xFF000000u;
}

class AvatarPhotosTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OVNType::installFonts();
        const std::string picture = pngOf(QColor(0x20, 0x80, 0x40));
        // The handler runs long after SetUp() has returned, so it holds its own copy of the
        // picture.
        m_server.routes().Get("/photo.png",
                              [this, picture](const httplib::Request&, httplib::Response& res) {
                                  ++m_requests;
                                  res.set_content(picture, "image/png");
                              });
        m_server.routes().Get("/missing.png", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
        });
        // The content type claims a PNG, so only trying to decode the bytes can show that this is
        // no picture.
        m_server.routes().Get("/junk.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html>not a picture</html>", "image/png");
        });
        // The same picture over plain http: reaching it would show the photo.
        m_plain.Get("/photo.png", [this, picture](const httplib::Request&, httplib::Response& res) {
            ++m_requests;
            res.set_content(picture, "image/png");
        });
        // The system picks a free port. It must be known before the redirect is served and before
        // a test builds its plain address.
        m_plainPort = m_plain.bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_plainPort, 0);
        m_plainServing.start(m_plain);
        // An https address that leads to plain http: following it would reach the counting handler
        // above and raise m_requests.
        m_server.routes().Get("/to-http.png", [this](const httplib::Request&,
                                                     httplib::Response& res) {
            res.set_redirect("http://127.0.0.1:" + std::to_string(m_plainPort) + "/photo.png", 302);
        });
        ASSERT_TRUE(m_server.start()) << "the loopback HTTPS server could not start";
        // Made once the server runs, and with that server's TLS settings.
        m_photos = std::make_unique<OVNAvatarPhotos>(m_server.tls());
    }

    // The plain server's handler uses m_requests, which is destroyed before the servers are, so
    // serving has to stop before the members go.
    void TearDown() override { m_plainServing.stop(); }

    /// Makes an avatar for `address` and waits for its fetch, when one starts.
    std::unique_ptr<OVNAvatar> avatarFor(const QString& address)
    {
        // Connected before the avatar is made, because making it is what may start the fetch.
        QSignalSpy ended(m_photos.get(), &OVNAvatarPhotos::finished);
        auto avatar =
            std::make_unique<OVNAvatar>(QStringLiteral("AB"), 40, address, nullptr, m_photos.get());
        // An avatar without an accepted address, or with a photo already in the cache, starts no
        // fetch; waiting for one would take the full 20 s and fail.
        if (avatar->photoAddress() && !avatar->showsPhoto()) {
            EXPECT_TRUE(ended.wait(20000)) << "no end of the fetch";
        }
        return avatar;
    }

    test::LoopbackHttps m_server;
    httplib::Server m_plain;
    int m_plainPort = 0;
    test::ServingThread m_plainServing;
    std::unique_ptr<OVNAvatarPhotos> m_photos;
    // Atomic because the handlers count on the servers' threads while the test reads on its own.
    std::atomic<int> m_requests{0};
};

TEST_F(AvatarPhotosTest, APhotoFromAnHttpsAddressIsShownAndKeptForTheRun)
{
    const QString address = m_server.url(QStringLiteral("/photo.png")).toString();
    const auto first = avatarFor(address);
    ASSERT_TRUE(first->showsPhoto());
    EXPECT_EQ(centreOf(*first), qRgb(0x20, 0x80, 0x40));

    const auto second = avatarFor(address);
    EXPECT_TRUE(second->showsPhoto()) << "at once, from the cache";
    // Both avatars together caused one request, so the second photo did not come from the server.
    EXPECT_EQ(m_requests.load(), 1);
}

TEST_F(AvatarPhotosTest, EveryOtherAddressOrFailureShowsTheInitials)
{
    struct Case
    {
        const char* name;
        QString address;
        bool fetches;
    };
    // The plain http row names a running server that would deliver the picture, so only the rule
    // about addresses can stop it. The last three rows pass that rule and fail later: by a 404, by
    // bytes that are no image, and by a redirect away from https.
    const Case cases[] = {
        {"empty", QString(), false},
        {"not an address", QStringLiteral("just some words"), false},
        {"plain http", QStringLiteral("http://127.0.0.1:%1/photo.png").arg(m_plainPort), false},
        {"file", QStringLiteral("file:///etc/passwd"), false},
        {"data", QStringLiteral("data:image/png;base64,iVBORw0KGgo="), false},
        {"ftp", QStringLiteral("ftp://127.0.0.1/photo.png"), false},
        {"not found", m_server.url(QStringLiteral("/missing.png")).toString(), true},
        {"not a picture", m_server.url(QStringLiteral("/junk.png")).toString(), true},
        {"redirect to http", m_server.url(QStringLiteral("/to-http.png")).toString(), true},
    };
    const QRgb initialsDisc = OVNColor::canvas().resolved().rgba();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto avatar = avatarFor(c.address);
        // An address that is turned down is not even kept, whereas one whose fetch failed stays on
        // the avatar; both show the initials.
        EXPECT_EQ(avatar->photoAddress().has_value(), c.fetches);
        EXPECT_FALSE(avatar->showsPhoto());
        EXPECT_EQ(centreOf(*avatar), initialsDisc);
    }
    // Only the two /photo.png handlers count, so zero means that neither the plain address nor the
    // target of the redirect was ever asked for.
    EXPECT_EQ(m_requests.load(), 0);
}

// At quit: a fetch in flight against a server that never answers ends at once, and nothing is
// fetched after.
TEST_F(AvatarPhotosTest, ClosingEndsTheFetchInFlightAndFetchesNothingAfter)
{
    // Takes connections but never sends a byte, so the TLS handshake cannot complete and the fetch
    // stays in flight.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/photo.png").arg(silent.serverPort()));
    QSignalSpy ended(m_photos.get(), &OVNAvatarPhotos::finished);
    m_photos->fetch(url);
    // This blocks the thread without turning its event loop, so the fetch has to connect without
    // help from that loop.
    ASSERT_TRUE(silent.waitForNewConnection(20000)) << "the fetch never connected";

    m_photos->close();
    // No events are run after close(), so the end of the fetch must have been reported by the time
    // it returned. The two arguments are the address and false, for no photo.
    ASSERT_EQ(ended.size(), 1);
    EXPECT_EQ(ended[0][0].toUrl(), url);
    EXPECT_FALSE(ended[0][1].toBool());

    // Once closed, a new fetch is ignored, and closing again reports nothing more: the spy still
    // holds the one signal.
    m_photos->fetch(url);
    m_photos->close();
    // Waits 200 ms for a connection that must not come; the address is the one that did connect
    // before.
    EXPECT_FALSE(silent.waitForNewConnection(200)) << "a fetch started after closing";
    EXPECT_EQ(ended.size(), 1);
}

} // namespace
} // namespace olvane
