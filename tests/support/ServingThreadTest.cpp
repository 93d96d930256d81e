// The tests' web servers: started on a thread, they end whenever they are stopped.
#include "tests/support/ServingThread.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace olvane::test {
namespace {

// A test that ends right after starting its server stops it at once; a loop not yet running
// then ignored the stop and its thread was waited for without end, mostly on a busy machine.
TEST(ServingThreadTest, AServerStoppedRightAfterItsStartEnds)
{
    const struct
    {
        const char* name;
        bool bound;
    } cases[] = {
        {"a bound server", true},
        // Its loop ends by itself at once: the start must not wait for it to run.
        {"a server that is not bound", false},
    };
    for (const auto& c : cases) {
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            // Heap parts: a start and stop that never end are left behind rather than freed
            // under the threads still in them.
            auto* server = new httplib::Server;
            if (c.bound) {
                ASSERT_GT(server->bind_to_any_port("127.0.0.1"), 0);
            }
            auto* serving = new ServingThread;
            auto* ended = new std::promise<void>;
            std::future<void> result = ended->get_future();
            std::thread startAndStop([server, serving, ended] {
                serving->start(*server);
                serving->stop();
                ended->set_value();
            });
            if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
                startAndStop.detach();
                FAIL() << "the server's start and stop did not end";
            }
            startAndStop.join();
            EXPECT_FALSE(server->is_running());
            delete ended;
            delete serving;
            delete server;
        }
    }
}

TEST(ServingThreadTest, ServesFromItsStartUntilItIsStoppedOrDestroyed)
{
    httplib::Server server;
    server.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("fine", "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    {
        ServingThread serving(server);
        EXPECT_TRUE(server.is_running());
        httplib::Client client("127.0.0.1", port);
        const httplib::Result reply = client.Get("/ok");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, "fine");
    }
    EXPECT_FALSE(server.is_running()) << "still served after its thread was destroyed";
}

} // namespace
} // namespace olvane::test
