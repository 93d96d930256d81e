// OidcIssuer: the OpenID Connect issuer on 127.0.0.1 that the sign-in tests and the development
// platform start (node with this folder's provider.mjs).
#pragma once

#include "base/core/Result.h"

#include <QProcess>
#include <QString>

#include <optional>

namespace olvane::tools {

/// One issuer process: public client "desktop" that must use PKCE, a signing key made at start.
/// Stopped and reaped in the destructor.
class OidcIssuer
{
public:
    struct Options
    {
        /// The folder of provider.mjs and its node_modules.
        QString folder;
        /// Only e-mail addresses of this company sign in, on a login page of the issuer's own;
        /// absent: any login "<id>" signs in as "<id>@example.test" (the sign-in tests).
        std::optional<QString> companyDomain;
        /// A JSON object of e-mail address to the person's name, for the id token.
        std::optional<QString> peopleFile;
        /// 0: a free port.
        quint16 port = 0;
        /// Keeps sessions, tokens and the signing key (made at the first start) in this folder
        /// across starts; absent: all in memory, a new key at every start.
        std::optional<QString> stateFolder;
    };

    OidcIssuer() = default;
    ~OidcIssuer();
    OidcIssuer(const OidcIssuer&) = delete;
    OidcIssuer& operator=(const OidcIssuer&) = delete;

    /// Starts node and waits up to 60 s until the issuer listens; the port, or why it did not
    /// start.
    Result<quint16> start(const Options& options);
    /// Ends the process (TERM, then KILL after 3 s).
    void stop();

    bool isRunning() const { return m_port != 0 && m_process.state() == QProcess::Running; }
    quint16 port() const { return m_port; }
    /// "http://127.0.0.1:<port>", also the issuer.
    QString issuer() const;

private:
    QProcess m_process;
    quint16 m_port = 0;
};

} // namespace olvane::tools
