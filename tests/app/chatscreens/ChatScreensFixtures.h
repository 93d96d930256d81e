// Findings, results and a small catalogue for the chat screens' tests.
#pragma once

#include "app/diagnostics/catalogue/FindingCatalogue.h"
#include "app/diagnostics/engine/DiagnosticsEngine.h"

#include <memory>

namespace olvane::test {

// Builds diagnostics data in memory, so tests get findings, a catalogue and a finished run without
// running real checks. The catalogue and the run share the codes wifi_weak and dns_slow, which is
// what lets a finding of the run be looked up among the catalogue's entries and flow nodes; a code
// renamed on one side alone breaks that link. makeFinding() supplies the run's findings and
// derives each explanation from its title. The catalogue and the result are built anew on each
// call, so tests don't share them.
inline Finding makeFinding(const QString& code, FindingSeverity severity, const QString& title,
                           Evidence evidence = {}, QStringList steps = {})
{
    Finding finding;
    finding.code = code;
    finding.severity = severity;
    finding.title = title;
    finding.explanation = title + QStringLiteral(": what it means for you.");
    finding.steps = std::move(steps);
    finding.evidence = std::move(evidence);
    return finding;
}

/// Wi-Fi first, then DNS, then disk space; flow nodes for each, an advice node and both ends.
inline std::shared_ptr<const FindingCatalogue> smallCatalogue()
{
    auto catalogue = std::make_shared<FindingCatalogue>();
    // Three codes are ranked, but only the first two get an entry and a flow node below; disk_low
    // is known by its place in this order alone.
    catalogue->order = {QStringLiteral("wifi_weak"), QStringLiteral("dns_slow"),
                        QStringLiteral("disk_low")};
    // No severity is set here, so this entry keeps the type's default, while the DNS entry names
    // its own.
    FindingCatalogue::Entry wifiEntry;
    wifiEntry.title = QStringLiteral("Weak Wi-Fi signal");
    wifiEntry.explanation = QStringLiteral("The signal is too weak for a steady connection.");
    catalogue->findings.insert(QStringLiteral("wifi_weak"), wifiEntry);
    FindingCatalogue::Entry dnsEntry;
    dnsEntry.severity = FindingSeverity::critical;
    dnsEntry.title = QStringLiteral("Name lookups are slow");
    dnsEntry.explanation = QStringLiteral("Websites take long to start loading.");
    catalogue->findings.insert(QStringLiteral("dns_slow"), dnsEntry);
    FindingCatalogue::FlowNode wifi;
    wifi.finding = QStringLiteral("wifi_weak");
    // Nodes are linked by their ids: wifi_weak leads to advice_router, which leads to contact_it,
    // a terminal node. The text must match the key used in insert() exactly.
    wifi.ifStillBroken = QStringLiteral("advice_router");
    catalogue->flow.nodes.insert(QStringLiteral("wifi_weak"), wifi);
    FindingCatalogue::FlowNode dns;
    // This node names no next step, unlike the Wi-Fi node.
    dns.finding = QStringLiteral("dns_slow");
    catalogue->flow.nodes.insert(QStringLiteral("dns_slow"), dns);
    FindingCatalogue::FlowNode advice;
    advice.advice = FindingCatalogue::Advice{
        QStringLiteral("Restart your router"),
        QStringLiteral("Everything on this computer looks right, so the router may be stuck."),
        {QStringLiteral("Unplug the router for ten seconds."),
         QStringLiteral("Plug it back in and wait two minutes.")}};
    advice.ifStillBroken = QStringLiteral("contact_it");
    catalogue->flow.nodes.insert(QStringLiteral("advice_router"), advice);
    FindingCatalogue::FlowNode resolved;
    resolved.terminal = FindingCatalogue::Terminal{FindingCatalogue::TerminalKind::resolved,
                                                   QStringLiteral("Glad that's sorted"),
                                                   QStringLiteral("Come back any time.")};
    catalogue->flow.nodes.insert(QStringLiteral("resolved"), resolved);
    FindingCatalogue::FlowNode contact;
    contact.terminal = FindingCatalogue::Terminal{FindingCatalogue::TerminalKind::contactIT,
                                                  QStringLiteral("Let's get IT involved"),
                                                  QStringLiteral("IT can take it from here.")};
    catalogue->flow.nodes.insert(QStringLiteral("contact_it"), contact);
    return catalogue;
}

/// A network run: a weak Wi-Fi signal (warning), slow DNS (critical) and an info finding.
inline DiagnosticsResult networkResult()
{
    DiagnosticsResult result;
    result.modules = {ModuleID::network, ModuleID::audio};
    // The order is warning, critical, info, so the list isn't sorted by severity. Only the Wi-Fi
    // finding has steps, and vpn_on has neither evidence nor steps nor an entry in
    // smallCatalogue().
    result.findings = {
        makeFinding(QStringLiteral("wifi_weak"), FindingSeverity::warning,
                    QStringLiteral("Weak Wi-Fi signal"),
                    Evidence{{QStringLiteral("rssi_dbm"), EvidenceValue(-71)},
                             {QStringLiteral("noise_dbm"), EvidenceValue(-90)}},
                    {QStringLiteral("Move closer to the router."),
                     QStringLiteral("Turn Wi-Fi off and on again.")}),
        makeFinding(QStringLiteral("dns_slow"), FindingSeverity::critical,
                    QStringLiteral("Name lookups are slow"),
                    Evidence{{QStringLiteral("lookup_ms"), EvidenceValue(2400)}}),
        makeFinding(QStringLiteral("vpn_on"), FindingSeverity::info,
                    QStringLiteral("A VPN is connected")),
    };
    // A fixed moment in UTC keeps the result independent of the machine's clock and time zone.
    result.finishedAt = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    return result;
}

} // namespace olvane::test
