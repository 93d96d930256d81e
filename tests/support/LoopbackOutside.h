// LoopbackOutside: the outside world of the production diagnostics, kept on this machine.
#pragma once

#include "app/diagnostics/engine/DiagnosticModule.h"
#include "tests/support/ServingThread.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <httplib.h>

namespace olvane::test {

/// A web server on 127.0.0.1 that answers the reachability, web-timing and captive-portal
/// requests, and a ping that pings loopback only (a machine's default router is not ours to
/// ping; anything else ends as ping does on a network error). `settings()` points the
/// production diagnostics at both.
class LoopbackOutside
{
public:
    LoopbackOutside()
    {
        m_server.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
            res.status = 204;
            res.set_header("Date", QLocale::c()
                                       .toString(QDateTime::currentDateTimeUtc(),
                                                 QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                                       .toStdString());
        });
        m_server.Get("/hotspot-detect.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>",
                            "text/html");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_serving.start(m_server);

        m_ping = m_tools.filePath(QStringLiteral("ping"));
        QFile script(m_ping);
        if (!script.open(QIODevice::WriteOnly)) {
            m_ping.clear();
            return;
        }
        script.write("#!/bin/sh\nfor target; do :; done\ncase \"$target\" in 127.*|::1) exec " +
                     ToolTable::thisMachine().ping.toUtf8() + " \"$@\";; esac\nexit 2\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    LoopbackOutside(const LoopbackOutside&) = delete;
    LoopbackOutside& operator=(const LoopbackOutside&) = delete;
    ~LoopbackOutside() = default;

    /// False when the server or the ping script could not be set up.
    bool isReady() const { return m_port > 0 && !m_ping.isEmpty(); }

    ProductionSettings settings() const
    {
        ProductionSettings settings;
        settings.endpoints.dnsNames = {QStringLiteral("localhost")};
        settings.endpoints.internetURL = url(QStringLiteral("/ok"));
        settings.endpoints.webTimingURL = url(QStringLiteral("/ok"));
        settings.endpoints.captiveDetectionURL = url(QStringLiteral("/hotspot-detect.html"));
        settings.endpoints.internetPingHost = QStringLiteral("127.0.0.1");
        settings.tools.ping = m_ping;
        return settings;
    }

private:
    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
    }

    httplib::Server m_server;
    int m_port = 0;
    ServingThread m_serving;
    QTemporaryDir m_tools;
    QString m_ping;
};

} // namespace olvane::test
