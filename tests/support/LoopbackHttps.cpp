// LoopbackHttps: an HTTPS server on 127.0.0.1 with a certificate from a test root made for it.
#include "tests/support/LoopbackHttps.h"

#include <QProcess>

namespace olvane::test {

// Makes a throwaway root and a server certificate signed by it with openssl, then serves the
// test's routes over TLS. The constructor does the slow work and only remembers a failure, which
// start() reports. Routes are added between the two calls; url() needs the port that start()
// obtains, and tls() reads the root certificate from the same temporary folder.
LoopbackHttps::LoopbackHttps()
{
    const QString script = QStringLiteral(R"(set -e
k="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $k -keyout ca.key -out ca.crt -days 3650 -subj "/CN=Loopback Test Root"
openssl req $k -keyout srv.key -out srv.csr -subj "/CN=localhost"
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > srv.ext
openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 -extfile srv.ext -out srv.crt
)");
    QProcess shell;
    shell.setWorkingDirectory(m_dir.path());
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.setStandardOutputFile(m_dir.file(QStringLiteral("openssl.log")));
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    m_certificates = shell.waitForFinished(60000) && shell.exitStatus() == QProcess::NormalExit &&
                     shell.exitCode() == 0;
    // Still running after the 60 s wait: kill it and wait again, so that the QProcess is not
    // destroyed with a live child.
    if (shell.state() != QProcess::NotRunning) {
        shell.kill();
        shell.waitForFinished();
    }
    if (m_certificates) {
        m_server = std::make_unique<httplib::SSLServer>(
            m_dir.file(QStringLiteral("srv.crt")).toLocal8Bit().constData(),
            m_dir.file(QStringLiteral("srv.key")).toLocal8Bit().constData());
    } else {
        // A plain server keeps routes() from dereferencing null; start() refuses to serve it
        // because m_certificates is false.
        m_server = std::make_unique<httplib::Server>();
    }
}

LoopbackHttps::~LoopbackHttps() = default;

bool LoopbackHttps::start()
{
    if (!m_certificates || !m_server->is_valid()) {
        return false;
    }
    // Binding happens before the thread starts, so the port is known once start() returns.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
        return false;
    }
    m_serving.start(*m_server);
    return true;
}

QUrl LoopbackHttps::url(const QString& pathAndQuery) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery));
}

QSslConfiguration LoopbackHttps::tls() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(
        QSslCertificate::fromPath(m_dir.file(QStringLiteral("ca.crt"))));
    return configuration;
}

} // namespace olvane::test
