// LoopbackHttps: an HTTPS server on 127.0.0.1 with a certificate from a test root made for it.
#pragma once

#include "tests/support/ServingThread.h"
#include "tests/support/TempDir.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <httplib.h>

#include <memory>

namespace olvane::test {

/// Makes a test root and a server certificate for 127.0.0.1 and localhost (openssl), and serves
/// the routes the test adds on a thread. `tls()` trusts only that root.
class LoopbackHttps
{
public:
    LoopbackHttps();
    LoopbackHttps(const LoopbackHttps&) = delete;
    LoopbackHttps& operator=(const LoopbackHttps&) = delete;
    ~LoopbackHttps();

    /// Add routes before `start()`.
    httplib::Server& routes() { return *m_server; }
    /// Starts serving; false when the certificates or the socket could not be made.
    bool start();

    QUrl url(const QString& pathAndQuery) const;
    int port() const { return m_port; }
    /// TLS settings that trust the test root and nothing else.
    QSslConfiguration tls() const;

private:
    TempDir m_dir;
    bool m_certificates = false;
    std::unique_ptr<httplib::Server> m_server;
    ServingThread m_serving;
    int m_port = 0;
};

} // namespace olvane::test
