// DiagnosticEndpoints: the outside addresses the network checks and probe reach, as settings.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace olvane {

/// Every outside endpoint of the network diagnostics in one place. The defaults are the shipped
/// settings; tests and deployments hand in their own.
struct DiagnosticEndpoints
{
    /// Looked up in order until one resolves: the operating-system vendor's web host, then a
    /// search engine's.
    QStringList dnsNames{QStringLiteral("www.apple.com"), QStringLiteral("www.google.com")};
    /// The vendor's captive-portal success page over HTTPS: answers HEAD quickly and sends a Date
    /// header, which the clock check relies on.
    QUrl internetURL{QStringLiteral("https://www.apple.com/library/test/success.html")};
    /// The page whose phases are timed; the same address as `internetURL` by default.
    QUrl webTimingURL{QStringLiteral("https://www.apple.com/library/test/success.html")};
    /// The vendor's captive-portal detection page over plain HTTP, so that a portal can answer
    /// it; its success reply carries the title "Success".
    QUrl captiveDetectionURL{QStringLiteral("http://captive.apple.com/hotspot-detect.html")};
    /// A public DNS resolver by numeric address, so that timing it involves no name lookup.
    QString internetPingHost{QStringLiteral("1.1.1.1")};

    friend bool operator==(const DiagnosticEndpoints&, const DiagnosticEndpoints&) = default;
};

} // namespace olvane
