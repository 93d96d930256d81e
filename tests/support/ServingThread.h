// ServingThread: serves a bound cpp-httplib server on a thread of its own until it is stopped.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace olvane::test {

/// Runs the loop of a server that is bound already on a thread. The server's stop() does nothing
/// before its loop has begun, and a loop that begins after that serves on, so that joining its
/// thread never ends: `start()` returns only once the loop runs, or has ended by itself (a server
/// that is not bound). Stops the server and joins its thread when destroyed, before the server
/// goes.
class ServingThread
{
public:
    ServingThread() = default;
    explicit ServingThread(httplib::Server& server) { start(server); }
    ServingThread(const ServingThread&) = delete;
    ServingThread& operator=(const ServingThread&) = delete;
    ~ServingThread() { stop(); }

    /// Serves `server` from now on; a server served before is stopped first.
    void start(httplib::Server& server)
    {
        stop();
        m_server = &server;
        m_ended = false;
        m_thread = std::thread([this, &server] {
            server.listen_after_bind();
            m_ended = true;
        });
        while (!server.is_running() && !m_ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    /// Stops the server and waits for its loop to end; nothing when it is not served.
    void stop()
    {
        if (m_thread.joinable()) {
            m_server->stop();
            m_thread.join();
        }
    }

private:
    httplib::Server* m_server = nullptr;
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};

} // namespace olvane::test
