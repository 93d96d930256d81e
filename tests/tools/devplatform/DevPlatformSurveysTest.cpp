// Tests of the development platform's management-survey endpoint on loopback: who may upload,
// what is accepted, and that the last survey of each device is kept across a restart.
#include "tools/devplatform/DevPlatformSurveys.h"

#include "tests/support/ServingThread.h"
#include "tests/support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>
#include <httplib.h>

namespace olvane::devplatform {
namespace {

using namespace Qt::StringLiterals;

// One server takes all the uploads in turn, so the order of the cases is part of the test: the
// refused ones come first, then two accepted ones, of which the later must win.
TEST(DevPlatformSurveysTest, KeepsTheLastSurveyOfTheDeviceWhoseTokenSentIt)
{
    test::TempDir temp;
    const QString folder = temp.path() + u"/management-surveys"_s;
    auto keeper = std::make_shared<SurveyKeeper>();
    keeper->setFolder(folder);
    httplib::Server server;
    // Maps a token to the device it belongs to. No device gives 401; a device other than the one
    // in the path gives 403, as when the token of dev-1 posts for dev-2.
    registerSurveyRoutes(server, keeper, [](const std::string& token) -> std::optional<QString> {
        return token == "odt_one" ? std::optional<QString>(u"dev-1"_s) : std::nullopt;
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    test::ServingThread serving(server);

    httplib::Client client("127.0.0.1", port);
    const auto post = [&](const char* device, const char* token, const std::string& body) {
        const auto reply =
            client.Post(std::string("/registered-devices/") + device + "/management-survey",
                        {{"X-Device-Token", token}}, body, "application/json");
        // No reply at all becomes -1, which matches none of the expected statuses.
        return reply ? reply->status : -1;
    };
    const std::string first =
        R"({"schema":"olvane.management_survey/1","tools":[{"id":"puppet"}]})";
    const std::string second =
        R"({"schema":"olvane.management_survey/1","tools":[{"id":"puppet"},{"id":"xrdp"}]})";
    const struct
    {
        const char* name;
        const char* device;
        const char* token;
        std::string body;
        int status;
    } cases[] = {
        {"an unknown token", "dev-1", "odt_other", first, 401},
        {"another device's id", "dev-2", "odt_one", first, 403},
        {"not JSON", "dev-1", "odt_one", "{", 400},
        {"another schema", "dev-1", "odt_one", R"({"schema":"olvane.findings/1"})", 400},
        {"a survey", "dev-1", "odt_one", first, 204},
        {"a newer survey", "dev-1", "odt_one", second, 204},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(post(c.device, c.token, c.body), c.status);
    }
    // The server stops before the keeper is read from this thread.
    serving.stop();

    EXPECT_EQ(keeper->survey(u"dev-1"_s), nlohmann::json::parse(second));
    EXPECT_FALSE(keeper->survey(u"dev-2"_s).has_value());
    // Neither the group nor others may read the saved survey.
    EXPECT_EQ(QFile::permissions(folder + u"/dev-1.json"_s) & (QFile::ReadGroup | QFile::ReadOther),
              QFileDevice::Permissions());
    // The next start finds it again.
    SurveyKeeper restarted;
    // This keeper never received an upload; it is given only the folder, so the survey it returns
    // can come only from the file.
    restarted.setFolder(folder);
    EXPECT_EQ(restarted.survey(u"dev-1"_s), nlohmann::json::parse(second));
}

} // namespace
} // namespace olvane::devplatform
