// The agent protocol's operation table and locations.
#include "shared/agentlink/AgentProtocol.h"

#include <QStringList>

#include <array>

namespace olvane {

using namespace Qt::StringLiterals;

namespace {

// Holds one fixed row per operation, pairing its enumerator with its wire selector and the value
// kinds of its call and reply. Lookups by enumerator index straight into the table, while lookups
// by selector scan it, so both directions read the same rows. Value lists are checked by count and
// then kind by kind. The locations at the end are fixed paths passed through one prefixing
// function.
struct OperationEntry
{
    AgentOperation operation;
    const char16_t* selector;
    OperationSignature signature;
};

using K = WireKind;

// Rows must stand in the enum's order, because `entry` uses the enumerator's number as the index.
// A new operation needs its enumerator, its row at the same position and a larger array size; with
// too few rows the array would be filled up with rows whose selector is null.
const std::array<OperationEntry, 17>& table()
{
    static const std::array<OperationEntry, 17> entries{{
        {AgentOperation::getStatus, u"getStatusWithReply:", {{}, {K::bytes}}},
        {AgentOperation::checkForUpdates, u"checkForUpdatesWithReply:", {{}, {K::boolean}}},
        {AgentOperation::installUpdateNow, u"installUpdateNowWithReply:", {{}, {K::boolean}}},
        {AgentOperation::adoptDeviceCredential,
         u"adoptDeviceCredentialWithDeviceID:token:withReply:",
         {{K::string, K::string}, {K::boolean}}},
        {AgentOperation::clearDeviceCredential,
         u"clearDeviceCredentialWithReply:",
         {{}, {K::boolean}}},
        {AgentOperation::checkInNow, u"checkInNowWithReply:", {{}, {K::boolean}}},
        {AgentOperation::checkInAndRunChecks, u"checkInAndRunChecksWithReply:", {{}, {K::boolean}}},
        {AgentOperation::submitCompliance,
         u"submitCompliance:withReply:",
         {{K::bytes}, {K::optionalString}}},
        {AgentOperation::submitSpeedTest,
         u"submitSpeedTest:withReply:",
         {{K::bytes}, {K::optionalString}}},
        {AgentOperation::installLevelWithInstallKey,
         u"installLevelWithInstallKey:withReply:",
         {{K::string}, {K::optionalString}}},
        {AgentOperation::uninstallLevel, u"uninstallLevelWithReply:", {{}, {K::optionalString}}},
        {AgentOperation::installLevelFromPlatform,
         u"installLevelFromPlatformWithReply:",
         {{}, {K::optionalString}}},
        {AgentOperation::collectRecipeLogs,
         u"collectRecipeLogsWithRecipeId:withReply:",
         {{K::string}, {K::optionalBytes, K::optionalString}}},
        {AgentOperation::searchAppLogs,
         u"searchAppLogsWithApp:minutes:withReply:",
         {{K::string, K::int64}, {K::optionalBytes, K::optionalString}}},
        {AgentOperation::getManagementSurvey,
         u"getManagementSurveyWithReply:",
         {{}, {K::optionalBytes, K::optionalString}}},
        {AgentOperation::runManagementSurvey,
         u"runManagementSurveyWithReply:",
         {{}, {K::optionalBytes, K::optionalString}}},
        {AgentOperation::recheckControl,
         u"recheckControl:withReply:",
         {{K::string}, {K::optionalString}}},
    }};
    return entries;
}

// There is no range check, so the value must be a declared enumerator; checkForUpdates is 1 and
// gets the second row.
const OperationEntry& entry(AgentOperation operation)
{
    return table()[static_cast<size_t>(operation)];
}

bool kindMatches(const QCborValue& value, WireKind kind)
{
    switch (kind) {
    case WireKind::string:
        return value.isString();
    case WireKind::bytes:
        return value.isByteArray();
    case WireKind::boolean:
        return value.isBool();
    case WireKind::int64:
        return value.isInteger();
    case WireKind::optionalString:
        // Only CBOR null stands for an absent value; undefined is a different type and fails.
        return value.isString() || value.isNull();
    case WireKind::optionalBytes:
        return value.isByteArray() || value.isNull();
    }
    // Reached only by a value outside the enumerators, which then matches nothing.
    return false;
}

} // namespace

QString rootPrefixed(const QString& path)
{
    // Read anew on each call and joined as plain text, so `path` must begin with a slash: "/tmp/x"
    // gives "/tmp/x/run/olvane/agent.sock".
    return qEnvironmentVariable("OLVANE_ROOT") + path;
}

const QList<AgentOperation>& allAgentOperations()
{
    static const QList<AgentOperation> operations = [] {
        QList<AgentOperation> all;
        for (const OperationEntry& e : table()) {
            all.append(e.operation);
        }
        return all;
    }();
    return operations;
}

QString selector(AgentOperation operation)
{
    return QString::fromUtf16(entry(operation).selector);
}

std::optional<AgentOperation> operationFromSelector(const QString& name)
{
    // The whole selector must match, case and colons included; an unknown name yields nullopt.
    for (const OperationEntry& e : table()) {
        if (name == QString::fromUtf16(e.selector)) {
            return e.operation;
        }
    }
    return std::nullopt;
}

const OperationSignature& signature(AgentOperation operation)
{
    return entry(operation).signature;
}

bool valuesMatch(const QList<QCborValue>& values, const QList<WireKind>& kinds)
{
    // Comparing sizes first keeps `kinds[i]` in range below. Two empty lists match, as for an
    // operation without arguments; for searchAppLogs, a string then an integer passes, the reverse
    // fails.
    if (values.size() != kinds.size()) {
        return false;
    }
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (!kindMatches(values[i], kinds[i])) {
            return false;
        }
    }
    return true;
}

QString agentSocketPath()
{
    return rootPrefixed(u"/run/olvane/agent.sock"_s);
}

QString agentStateFolder()
{
    return rootPrefixed(u"/var/lib/olvane"_s);
}

QString agentUnitPath()
{
    return rootPrefixed(u"/lib/systemd/system/"_s + kAgentServiceName + u".service"_s);
}

} // namespace olvane
