// SocketFlood: a separate process that opens many connections to a Unix socket as another user
// (through setpriv), writes the same bytes on each and holds them, reporting how many the server
// still holds.
#pragma once

#include "tests/support/EventLoopWait.h"

#include <QFile>
#include <QProcess>
#include <QString>

#include <chrono>
#include <optional>

namespace olvane::test {

class SocketFlood
{
public:
    struct Options
    {
        /// The account the connections come from; none runs as this process's user.
        std::optional<quint32> uid;
        int connections = 1;
        /// Written once on each connection (a file the other account can read).
        QString payloadFile;
        /// Read every reply as it arrives (a well-behaved caller) instead of never.
        bool readReplies = false;
    };

    SocketFlood(const QString& socketPath, const Options& options)
    {
        static const QString script = QStringLiteral(R"(import os, select, socket, sys
path, count, payload_file, read_replies = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4] == 'read'
payload = open(payload_file, 'rb').read() if payload_file else b''
held = []
for _ in range(count):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(path)
    except OSError as e:
        print('connect-failed %d' % e.errno, flush=True)
        break
    held.append(s)
for s in held:
    if payload:
        s.settimeout(5)
        try:
            s.sendall(payload)
        except OSError:
            pass
    s.setblocking(False)
print('ready', flush=True)
received = 0
def open_count():
    global received
    n = 0
    for s in held:
        try:
            while True:
                b = s.recv(1 << 16, 0 if read_replies else socket.MSG_PEEK)
                if not b:
                    break
                if not read_replies:
                    n += 1
                    break
                received += len(b)
            else:
                n += 1
        except BlockingIOError:
            n += 1
        except OSError:
            pass
    return n
for line in sys.stdin:
    print('open %d %d' % (open_count(), received), flush=True)
)");
        QStringList arguments{QStringLiteral("-c"),
                              script,
                              socketPath,
                              QString::number(options.connections),
                              options.payloadFile,
                              options.readReplies ? QStringLiteral("read") : QStringLiteral("-")};
        QString program = QStringLiteral("/usr/bin/python3");
        if (options.uid) {
            arguments.prepend(program);
            arguments.prepend(QStringLiteral("--clear-groups"));
            arguments.prepend(QStringLiteral("--regid=%1").arg(*options.uid));
            arguments.prepend(QStringLiteral("--reuid=%1").arg(*options.uid));
            program = QStringLiteral("/usr/bin/setpriv");
        }
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
        m_started = m_process.waitForStarted(5000);
    }

    ~SocketFlood()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(2000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    /// Waits (running this thread's events, so an in-process server can accept) until every
    /// connection was made and written to.
    bool ready(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        return m_started && lineStartingWith("ready", limit).has_value();
    }

    /// How many connections the server still holds, and the reply bytes read so far.
    std::optional<std::pair<int, qint64>> held()
    {
        m_process.write("count\n");
        const auto line = lineStartingWith("open ", std::chrono::seconds(20));
        if (!line) {
            return std::nullopt;
        }
        const QList<QByteArray> parts = line->split(' ');
        return std::pair<int, qint64>(parts.value(1).toInt(), parts.value(2).toLongLong());
    }

private:
    std::optional<QByteArray> lineStartingWith(const char* prefix, std::chrono::milliseconds limit)
    {
        std::optional<QByteArray> found;
        runEventsUntil(
            [&] {
                m_process.waitForReadyRead(5);
                while (m_process.canReadLine()) {
                    const QByteArray line = m_process.readLine().trimmed();
                    if (line.startsWith(prefix)) {
                        found = line;
                        return true;
                    }
                }
                return m_process.state() == QProcess::NotRunning;
            },
            limit);
        return found;
    }

    QProcess m_process;
    bool m_started = false;
};

} // namespace olvane::test
