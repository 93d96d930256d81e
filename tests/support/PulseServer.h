// PulseServer: a private PulseAudio server with a null sink, started and reaped by one test.
#pragma once

#include "tests/support/TempDir.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace olvane::test {

/// A PulseAudio server of its own, in a private runtime folder, with the null sink "test" as its
/// default output and an anonymous native socket. It is a direct child of the test; the
/// destructor stops and reaps it whatever the test did.
class PulseServer
{
public:
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    /// True once the server answered; the setup log says why not otherwise.
    bool isReady() const { return m_ready; }
    QString setupLog() const { return m_log; }
    /// The libpulse server address ("unix:<folder>/native").
    QString address() const;

    /// Runs pactl against this server; the standard output, or nothing when it failed.
    std::optional<QString> pactl(const QStringList& arguments) const;
    /// Loads a null sink with a description and optional extra properties ("device.bus=usb").
    /// Gives the sink's number in the server, or nothing.
    std::optional<QString> addSink(const QString& name, const QString& description,
                                   const QString& properties = {}) const;
    /// Ends the server at once, as a crash would.
    void kill();
    /// Stops the server without ending it (SIGSTOP): it still takes connections but answers
    /// nothing until `resume`, as a hung server would.
    void pause();
    void resume();

private:
    TempDir m_dir;
    std::unique_ptr<QProcess> m_process;
    bool m_ready = false;
    QString m_log;
};

} // namespace olvane::test
