// SingleInstance: one running copy per user; a second start hands its links to it and exits.
#pragma once

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QUrl>

#include <sys/types.h>

#include <functional>
#include <optional>

namespace olvane {

/// A local socket in this user's runtime folder ($XDG_RUNTIME_DIR, mode 0700). The running copy
/// listens; a new copy connects, sends its URLs (one a line, at most kMaxURLs, each at most
/// kMaxLineBytes) and exits. Only a peer with the same uid (SO_PEERCRED) is listened to.
class SingleInstance final : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxURLs = 16;
    static constexpr qsizetype kMaxLineBytes = 4096;

    /// The socket path: `<runtime folder>/<application id>.sock`; nothing when there is no usable
    /// runtime folder (missing, relative, not ours or open to others).
    static std::optional<QString> socketPath(const QString& applicationId);

    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);

    /// Hands the URLs to a running copy; true when one took them (this copy should exit).
    bool forwardToRunning(const QList<QUrl>& urls, int timeoutMs = 2000) const;
    /// Starts listening, replacing a stale socket left by a copy that ended; false on failure.
    bool listen();

    /// Whether a peer of that uid may talk to us.
    static bool acceptsPeer(std::optional<uid_t> peerUid, uid_t ownUid);
    /// The peer uid of a connected Unix socket; nothing when it cannot be read.
    static std::optional<uid_t> peerUid(qintptr descriptor);

    /// Tests stand in a peer uid here.
    std::function<std::optional<uid_t>(qintptr)> readPeerUid = &SingleInstance::peerUid;

Q_SIGNALS:
    /// Another start of the app, with the URLs it was given (possibly none).
    void activated(const QList<QUrl>& urls);
    /// A peer of another user was turned away.
    void refused();

private:
    void accept();

    QString m_path;
    QLocalServer m_server;
};

} // namespace olvane
