// CheckID: the id of every diagnostic check, in one place.
#pragma once

#include <QString>

namespace olvane::CheckID {

// Network checks.
inline const QString netInterface = QStringLiteral("net.interface");
// These strings are more than labels: CheckResults looks results up by them, and toJson writes
// them as "checkId". Changing one breaks the match with results stored earlier, so rename the
// constant if need be, not its text.
inline const QString netWiFi = QStringLiteral("net.wifi");
inline const QString netIP = QStringLiteral("net.ip");
inline const QString netGateway = QStringLiteral("net.gateway");
inline const QString netDNS = QStringLiteral("net.dns");
inline const QString netInternet = QStringLiteral("net.internet");
// Constant and text do not always correspond word for word, as here, so use the constant and do
// not build an id from its name.
inline const QString netCaptive = QStringLiteral("net.captive_portal");
inline const QString netProxy = QStringLiteral("net.proxy");
inline const QString netVPN = QStringLiteral("net.vpn");
inline const QString netClock = QStringLiteral("net.clock");
inline const QString netLatencyRouter = QStringLiteral("net.latency_router");
inline const QString netLatencyInternet = QStringLiteral("net.latency_internet");
inline const QString netWebTiming = QStringLiteral("net.web_timing");
inline const QString netThroughput = QStringLiteral("net.throughput");

// System and peripheral checks.
inline const QString storageFree = QStringLiteral("storage.free_space");
// The part before the dot is not a reliable module name: "system" is one, but the network ids
// begin with "net" while the module is called "network". Take the module from the check or its
// result.
inline const QString systemUpdates = QStringLiteral("system.updates");
inline const QString systemUptime = QStringLiteral("system.uptime");
inline const QString processTopCPU = QStringLiteral("process.top_cpu");
inline const QString processCrashes = QStringLiteral("process.crash_reports");
inline const QString printPrinters = QStringLiteral("print.printers");
inline const QString printQueue = QStringLiteral("print.queue");
inline const QString audioOutput = QStringLiteral("audio.output");
inline const QString bluetoothAudio = QStringLiteral("bluetooth.audio_devices");

// Fact checks.
inline const QString displayConnected = QStringLiteral("display.connected");
inline const QString hardwareSummary = QStringLiteral("hardware.summary");

} // namespace olvane::CheckID
