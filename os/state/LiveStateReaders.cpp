// LiveStateReaders: this computer's state, each source behind the reader the monitor and the
// compliance rows ask.
#include "os/state/LiveStateReaders.h"

#include "base/async/RunBlocking.h"
#include "base/files/Files.h"
#include "os/linux/NetworkManagerWiFi.h"
#include "os/process/ProcessRunner.h"
#include "os/state/MachineReadings.h"
#include "os/state/StateParsers.h"
#include "os/state/StateTool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Answers questions about the machine by reading files below a root prefix, asking the network and
// Wi-Fi sources, or running tools through ProcessRunner. The plain readers work on the caller's
// thread, while coroutine readers hand file walks to runBlocking and tool runs to onStateThread.
// The work handed over captures copies of what it needs from m_sources, not this object. The
// encryption and firewall answers are slow to get, so they are kept for a while in slots guarded
// by m_keptLock, which is released before each co_await. A coroutine may touch members again after
// it resumes, so the object must outlive the calls in progress.
constexpr qint64 kStateFileCap = 256 * 1024;
const QString kUnknownValue = u"Unknown"_s;

// Every read failure becomes nullopt, so callers cannot tell a missing file from an unreadable
// one. With noFollow false, a configuration file that is a symbolic link can still be read.
std::optional<QByteArray> readStateFile(const QString& path)
{
    Result<QByteArray> bytes = readFileCapped(path, kStateFileCap, /*noFollow=*/false);
    if (!bytes.ok()) {
        return std::nullopt;
    }
    return std::move(bytes).value();
}

/// A tool's whole output when it exited 0 within the limit with well-formed UTF-8.
QCoro::Task<std::optional<QString>> stateToolOutput(ToolCommand command, Duration limit)
{
    // The token is a fresh one that no caller holds, so only the limit or the output cap ends the
    // run early.
    const std::optional<ProcessRunner::Result> run =
        co_await ProcessRunner::run(std::move(command), limit, CancellationToken());
    // The test of `run` must come first: a tool that cannot start leaves no result to dereference.
    // A tool ended by a signal is refused by the status test, as its status is then the signal's
    // number.
    if (!run || run->timedOut || run->outputCapped || run->status != 0 || !run->validUtf8) {
        co_return std::nullopt;
    }
    co_return run->stdout;
}

/// Whether GNOME draws this session's desktop: the session says so, or a gnome-shell of this
/// user runs (a session started without the variable).
bool gnomeDrawsDesktop(const QString& root, const QString& currentDesktop)
{
    // Whole entries are compared, in any case: "ubuntu:GNOME" splits into "ubuntu" and "GNOME",
    // and the second matches. An entry that merely contains the word does not, and the process
    // walk below decides.
    for (const QString& desktop : currentDesktop.split(u':', Qt::SkipEmptyParts)) {
        if (desktop.compare(u"GNOME"_s, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    const QDir proc(root + u"/proc"_s);
    const uint uid = ::getuid();
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Only numeric folders of /proc are processes, and those of other users say nothing about
        // this session. The empty test guards pid[0].
        if (pid.isEmpty() || !pid[0].isDigit() || QFileInfo(proc.filePath(pid)).ownerId() != uid) {
            continue;
        }
        // comm ends in a newline, hence the trim. The kernel cuts it to 15 characters, which
        // "gnome-shell" with its 11 fits. A process that has exited since the listing gives no
        // comm and is passed over.
        const auto comm = readStateFile(proc.filePath(pid) + u"/comm"_s);
        if (comm && comm->trimmed() == "gnome-shell") {
            return true;
        }
    }
    return false;
}

/// GNOME's idle delay and lock setting through its settings tool. Other desktops keep their own
/// settings, and with none GNOME's stored ones are only its defaults: not known.
QCoro::Task<ScreenLockSettings> screenLockFromTools(ToolTable tools, Duration limit, QString root,
                                                    QString currentDesktop)
{
    if (!gnomeDrawsDesktop(root, currentDesktop)) {
        co_return ScreenLockSettings{false, 0, false};
    }
    // The two settings are asked one after the other, each under the full limit, so the whole call
    // can take about twice as long.
    const std::optional<QString> delay = co_await stateToolOutput(
        tools.desktopSetting(u"org.gnome.desktop.session"_s, u"idle-delay"_s), limit);
    // Without the delay the lock setting is not asked at all. A missing lock setting is milder:
    // the delay is still passed on, with nullopt in the lock's place.
    if (!delay) {
        co_return ScreenLockSettings{};
    }
    const std::optional<QString> lock = co_await stateToolOutput(
        tools.desktopSetting(u"org.gnome.desktop.screensaver"_s, u"lock-enabled"_s), limit);
    co_return screenLockFromDesktop(gsettingsInteger(*delay),
                                    lock ? gsettingsBoolean(*lock) : std::nullopt);
}

/// The LightDM configuration files in the order LightDM reads them; a later one overrides.
QStringList lightdmFiles(const QString& root)
{
    QStringList files;
    for (const QString& folder :
         {u"/usr/share/lightdm/lightdm.conf.d"_s, u"/usr/local/share/lightdm/lightdm.conf.d"_s,
          u"/etc/xdg/lightdm/lightdm.conf.d"_s, u"/etc/lightdm/lightdm.conf.d"_s}) {
        const QDir dir(root + folder);
        // Files within a folder are sorted by name, so "50-b.conf" comes after "10-a.conf" and
        // overrides it. A folder that does not exist lists nothing.
        for (const QString& name : dir.entryList({u"*.conf"_s}, QDir::Files, QDir::Name)) {
            files.append(dir.filePath(name));
        }
    }
    // Added last, so it overrides the folders, and added whether or not it exists: the reader
    // skips files it cannot read.
    files.append(root + u"/etc/lightdm/lightdm.conf"_s);
    return files;
}

/// The member names of a group from the group database; empty when it has no such group.
QStringList groupMembers(const QString& group)
{
    const QByteArray name = group.toUtf8();
    std::vector<char> buffer(16 * 1024);
    // ERANGE means the buffer was too small for the entry, so it grows fourfold and the lookup is
    // repeated. Six attempts go from 16 KiB up to 16 MiB; a group that still does not fit gives an
    // empty list.
    for (int attempt = 0; attempt < 6; ++attempt) {
        struct group entry
        {};
        struct group* found = nullptr;
        const int error =
            ::getgrnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        QStringList members;
        // An unknown group is not an error to getgrnam_r: it returns 0 and leaves `found` null.
        // Both that and a real error end as an empty list.
        if (error != 0 || found == nullptr || found->gr_mem == nullptr) {
            return members;
        }
        // The list ends with a null pointer, and its strings lie inside `buffer`, so each name is
        // copied into a QString before the buffer goes away.
        for (char** member = found->gr_mem; *member != nullptr; ++member) {
            const QString member8 = QString::fromUtf8(*member);
            // root is left out even when the group names it.
            if (!member8.isEmpty() && member8 != u"root") {
                members.append(member8);
            }
        }
        return members;
    }
    return {};
}

} // namespace

// Each call builds a separate reader with its own kept answers and refusals, so callers that
// should share them must share the pointer.
std::shared_ptr<StateReaders> StateReaders::thisMachine()
{
    return std::make_shared<LiveStateReaders>(LiveStateReaders::Sources::live());
}

// Fields not set here keep their member defaults. That leaves publicAddressHelper empty, so the
// public address is looked up in this process.
LiveStateReaders::Sources LiveStateReaders::Sources::live()
{
    Sources sources;
    sources.root = systemRoot();
    sources.network = NetworkState::thisMachine();
    sources.wifi = WiFiState::thisMachine();
    sources.publicAddress.services = PublicAddressLookup::Setup::defaultServices();
    return sources;
}

// m_firewallRefusals is built from m_sources, not from the moved-from parameter, which relies on
// m_sources being declared first in the class.
LiveStateReaders::LiveStateReaders(Sources sources)
    : m_sources(std::move(sources))
    , m_firewallRefusals(m_sources.runsAsRoot ? nullptr : std::make_shared<FirewallRefusals>())
{
    // The address lookup gets the same clock that ages the kept answers, replacing whatever clock
    // its setup came with.
    m_sources.publicAddress.clock = m_sources.clock;
}

LiveStateReaders::~LiveStateReaders() = default;

QString LiveStateReaders::readSerialNumber() const
{
    return readHardwareIdentity(m_sources.root).serialNumber.value_or(kUnknownValue);
}

QString LiveStateReaders::readModelIdentifier() const
{
    return readHardwareIdentity(m_sources.root).productName.value_or(kUnknownValue);
}

// Gives the distribution's name and version, such as "Debian GNU/Linux 12", or else the kernel's
// numbers, such as "Linux 6.1.0".
QString LiveStateReaders::readOSVersion() const
{
    if (const auto version = osReleaseVersion(m_sources.root)) {
        return *version;
    }
    return u"Linux "_s + kernelVersionNumbers();
}

std::optional<QList<CPUTicks>> LiveStateReaders::readCPUTicks() const
{
    const auto text = readStateFile(m_sources.root + u"/proc/stat"_s);
    const auto ticks = text ? parseProcStat(*text) : std::nullopt;
    // A text without any processor counts as a failure, so a caller that gets a list can rely on
    // at least one entry.
    if (!ticks || ticks->processors.isEmpty()) {
        return std::nullopt;
    }
    return ticks->processors;
}

// An unknown boot time reads as 0 days; 129600 seconds give 1.5.
double LiveStateReaders::readUptimeDays() const
{
    return secondsSinceBoot().value_or(0) / 86400.0;
}

std::optional<UsedAndTotal> LiveStateReaders::readMemory() const
{
    return readMeminfo(m_sources.root);
}

std::optional<VolumeCapacity> LiveStateReaders::readStartupVolume() const
{
    return volumeCapacity(m_sources.root + u"/"_s);
}

std::optional<QString> LiveStateReaders::readLANIPAddress() const
{
    // A Sources filled in by hand may leave the network null, which reads as not known.
    if (!m_sources.network) {
        return std::nullopt;
    }
    return localIPv4Address(*m_sources.network);
}

std::optional<WiFiReading> LiveStateReaders::readWiFi() const
{
    if (!m_sources.wifi) {
        return std::nullopt;
    }
    return m_sources.wifi->defaultInterface();
}

// False covers both no Wi-Fi source and a source without an interface.
bool LiveStateReaders::hasWiFiInterface() const
{
    return m_sources.wifi && m_sources.wifi->hasInterface();
}

std::optional<QString> LiveStateReaders::readPrimaryInterface() const
{
    if (!m_sources.network) {
        return std::nullopt;
    }
    const auto routes = m_sources.network->defaultRoutes();
    if (!routes || routes->isEmpty()) {
        return std::nullopt;
    }
    // The first default route decides, as it does in localIPv4Address, so the interface and the
    // LAN address describe the same route as long as the routes stay unchanged.
    return routes->first().interfaceName;
}

std::optional<InterfaceByteCounters>
LiveStateReaders::readInterfaceByteCounters(const QString& name) const
{
    // The name becomes part of a path below, so it is checked before any file is opened.
    if (!isInterfaceName(name)) {
        return std::nullopt;
    }
    const QString folder = m_sources.root + u"/sys/class/net/"_s + name + u"/statistics/"_s;
    const auto received = readStateFile(folder + u"rx_bytes"_s);
    const auto sent = readStateFile(folder + u"tx_bytes"_s);
    const auto receivedCount = received ? sysfsCounter(*received) : std::nullopt;
    const auto sentCount = sent ? sysfsCounter(*sent) : std::nullopt;
    // One counter alone is not reported: if either file is missing or does not parse, the whole
    // reading is dropped.
    if (!receivedCount || !sentCount) {
        return std::nullopt;
    }
    return InterfaceByteCounters{*receivedCount, *sentCount};
}

// The caller must hold m_keptLock. An answer exactly kSlowFactKept old is already stale. A kept
// false comes back as an optional holding false, so callers must test for presence, not for the
// value.
std::optional<bool> LiveStateReaders::kept(const std::optional<Kept>& slot) const
{
    if (!slot || m_sources.clock->continuousNow() - slot->readAt >= kSlowFactKept) {
        return std::nullopt;
    }
    return slot->value;
}

QCoro::Task<bool> LiveStateReaders::readFileVaultEnabled()
{
    {
        // The inner scope releases the lock before the co_await: the coroutine may resume on
        // another thread, and a mutex must be unlocked by the thread that locked it. Two callers
        // that both find nothing kept therefore each do the walk, and the later one to finish
        // overwrites the slot.
        const std::lock_guard lock(m_keptLock);
        if (const auto value = kept(m_encryption)) {
            co_return *value;
        }
    }
    const QString root = m_sources.root;
    // Named first: g++ 12 loses a capture of a lambda written inside the co_await.
    const auto walk = [root] { return rootFilesystemEncrypted(root); };
    const bool encrypted = co_await runBlocking(walk);
    const std::lock_guard lock(m_keptLock);
    // The age counts from the end of the walk, not from the call.
    m_encryption = Kept{encrypted, m_sources.clock->continuousNow()};
    co_return encrypted;
}

// Serves both readFirewallEnabled and readStealthModeEnabled, so asking one soon after the other
// runs the tools once and both answers come from the same reading.
QCoro::Task<FirewallReading> LiveStateReaders::firewall()
{
    {
        const std::lock_guard lock(m_keptLock);
        // A reading that left something unknown is kept just as long as a clear one, so a failed
        // tool is not retried until it expires.
        if (m_firewall && m_sources.clock->continuousNow() - m_firewall->second < kSlowFactKept) {
            co_return m_firewall->first;
        }
    }
    const ToolTable tools = m_sources.tools;
    const Duration limit = m_sources.toolLimit;
    const std::function<QCoro::Task<FirewallReading>()> read = [tools, limit,
                                                                refusals = m_firewallRefusals] {
        return firewallReading(tools, limit, refusals);
    };
    // The read has to run on the state thread, because the refusals it shares through the captured
    // pointer carry no lock of their own.
    const FirewallReading reading = co_await onStateThread(read);
    const std::lock_guard lock(m_keptLock);
    m_firewall = std::pair{reading, m_sources.clock->continuousNow()};
    co_return reading;
}

QCoro::Task<std::optional<bool>> LiveStateReaders::readFirewallEnabled()
{
    const FirewallReading reading = co_await firewall();
    co_return reading.enabled;
}

QCoro::Task<ScreenLockSettings> LiveStateReaders::readScreenLockSettings()
{
    const ToolTable tools = m_sources.tools;
    const Duration limit = m_sources.toolLimit;
    const QString root = m_sources.root;
    const QString desktop = m_sources.currentDesktop;
    const std::function<QCoro::Task<ScreenLockSettings>()> read = [tools, limit, root, desktop] {
        return screenLockFromTools(tools, limit, root, desktop);
    };
    // Nothing is kept here, so each call runs the tools again.
    const ScreenLockSettings settings = co_await onStateThread(read);
    co_return settings;
}

QCoro::Task<bool> LiveStateReaders::readGuestAccountEnabled()
{
    const QString root = m_sources.root;
    const auto read = [root] {
        std::optional<bool> allowed;
        for (const QString& file : lightdmFiles(root)) {
            const auto text = readStateFile(file);
            if (!text) {
                continue;
            }
            // A later file replaces an earlier answer, but a file without the setting leaves it
            // alone: true in a folder file and false in lightdm.conf gives false. If no file sets
            // it, the answer is false.
            if (const auto setting = lightdmAllowGuest(QString::fromUtf8(*text))) {
                allowed = setting;
            }
        }
        return allowed.value_or(false);
    };
    const bool allowed = co_await runBlocking(read);
    co_return allowed;
}

QCoro::Task<QStringList> LiveStateReaders::readAdminGroupMembers()
{
    const QString group = m_sources.adminGroup;
    // The group database may be a directory service that answers slowly.
    const auto look = [group] { return groupMembers(group); };
    const QStringList members = co_await runBlocking(look);
    co_return members;
}

// Works in two stages: apt's merged configuration first, then the source files, read only when the
// configuration yields no finding. The first finding ends the search, and its text goes into the
// status.
QCoro::Task<GatekeeperStatus> LiveStateReaders::readGatekeeperEnabled()
{
    const ToolCommand dump = m_sources.tools.aptConfigDump();
    const Duration limit = m_sources.toolLimit;
    const std::function<QCoro::Task<std::optional<QString>>()> read = [dump, limit] {
        return stateToolOutput(dump, limit);
    };
    const std::optional<QString> config = co_await onStateThread(read);
    if (!config) {
        co_return GatekeeperStatus{};
    }
    if (const auto setting = aptConfigAllowsUnsigned(*config)) {
        co_return GatekeeperStatus{false, *setting};
    }
    const QString root = m_sources.root;
    const auto sources = [root] {
        // The flag tells the parser which format to expect: false for one-line entries, true for
        // the deb822 stanzas of .sources files.
        QList<std::pair<QString, bool>> files{{root + u"/etc/apt/sources.list"_s, false}};
        const QDir dir(root + u"/etc/apt/sources.list.d"_s);
        for (const QString& name :
             dir.entryList({u"*.list"_s, u"*.sources"_s}, QDir::Files, QDir::Name)) {
            files.append({dir.filePath(name), name.endsWith(u".sources"_s)});
        }
        for (const auto& [file, deb822] : files) {
            const auto text = readStateFile(file);
            if (!text) {
                continue;
            }
            if (auto uri = aptSourceAllowsUnsigned(QString::fromUtf8(*text), deb822)) {
                return uri;
            }
        }
        // The type is spelled out because both returns of the lambda must deduce to the same one,
        // and a bare nullopt would not match `uri`.
        return std::optional<QString>();
    };
    const std::optional<QString> source = co_await runBlocking(sources);
    if (source) {
        co_return GatekeeperStatus{false, *source};
    }
    co_return GatekeeperStatus{true, QString()};
}

// Lists the front ends whose program is executable, which shows that they are installed, not that
// they are running. No tool is started.
QCoro::Task<QStringList> LiveStateReaders::readFirewallFrontEnds()
{
    QStringList installed;
    const std::pair<QString, QString> frontEnds[] = {{m_sources.tools.ufw, u"ufw"_s},
                                                     {m_sources.tools.firewallCmd, u"firewalld"_s},
                                                     {m_sources.tools.nft, u"nftables"_s}};
    for (const auto& [program, name] : frontEnds) {
        if (QFileInfo(program).isExecutable()) {
            installed.append(name);
        }
    }
    co_return installed;
}

QCoro::Task<std::optional<bool>> LiveStateReaders::readStealthModeEnabled()
{
    const FirewallReading reading = co_await firewall();
    co_return reading.dropsUnasked;
}

QCoro::Task<XProtectStatus> LiveStateReaders::readXProtectStatus()
{
    const QString root = m_sources.root;
    const auto read = [root] {
        // These values stand when neither database file gives a version.
        XProtectStatus status{false, u"Not found"_s, false};
        // freshclam writes daily.cld as it applies increments; daily.cvd is the whole download.
        for (const QString& name : {u"daily.cld"_s, u"daily.cvd"_s}) {
            QFile file(root + u"/var/lib/clamav/"_s + name);
            if (!file.open(QIODevice::ReadOnly)) {
                continue;
            }
            // The header of a ClamAV database fills its first 512 bytes, so the rest is not read.
            // A file whose header does not parse falls through to the next name.
            if (const auto version = clamavDatabaseVersion(file.read(512))) {
                status.present = true;
                status.version = *version;
                break;
            }
        }
        // Checked apart from the database, so the updater can be reported as installed while no
        // database is present.
        status.updaterInstalled = QFileInfo(root + u"/usr/bin/freshclam"_s).isExecutable();
        return status;
    };
    const XProtectStatus status = co_await runBlocking(read);
    co_return status;
}

// The caller's timeout applies here in place of the tool limit. nullopt means the listing could
// not be had, including output that was capped or not valid UTF-8.
QCoro::Task<std::optional<QStringList>> LiveStateReaders::getPendingUpdates(Duration timeout)
{
    const ToolCommand apt = m_sources.tools.aptUpgradable();
    const std::function<QCoro::Task<std::optional<QString>>()> read = [apt, timeout] {
        return stateToolOutput(apt, timeout);
    };
    const std::optional<QString> listing = co_await onStateThread(read);
    if (!listing) {
        co_return std::nullopt;
    }
    co_return parseAptSecurityUpgradable(*listing);
}

QCoro::Task<std::optional<QString>> LiveStateReaders::fetchWANIPAddress()
{
    if (m_sources.publicAddressHelper) {
        const QString program = *m_sources.publicAddressHelper;
        const PublicAddressLookup::Setup setup = m_sources.publicAddress;
        const std::function<QCoro::Task<std::optional<QString>>()> ask = [program, setup] {
            return PublicAddressHelper::lookup(program, setup);
        };
        const std::optional<QString> address = co_await onStateThread(ask);
        co_return address;
    }
    // The lookup object lives in this coroutine's frame, so it has to be awaited here; returning
    // its task unawaited would leave the task with a destroyed object.
    PublicAddressLookup lookup(m_sources.publicAddress);
    co_return co_await lookup.lookup();
}

} // namespace olvane
