// The real Olvane program, measured from outside: process start to its first window mapped on a
// virtual display (wall, and the process's CPU and page faults until then), then its idle resident
// memory and how often its threads wake up. Each run is a first launch (fresh home and XDG
// folders), the launch that opens the window; the last run idles with its window shown and then
// closed. The peer, started the same way in the same run, turn about: a bare Qt Widgets window
// built with the same settings. The bench starts its own Xvfb and a private session bus with a
// Secret Service (gnome-keyring) on it, as on a desktop, where the keyring code has something to
// answer it; it prints the figures, the ratio to the peer of each pair of starts and their
// median, the machine's load and whether the targets are met.
// Arguments: [program] [runs] [seconds] [peer program].
#include "tests/support/SecretServiceDaemon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

/// The app's start at most this many times the bare window's (the median of the ratios of
/// pairs started one after the other).
constexpr double kStartTargetRatio = 1.5;
constexpr double kResidentTargetMiB = 40;
constexpr double kWakeUpsPerSecondTarget = 1;

/// A virtual display of the size the app is designed for, on a display number Xvfb picks.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        m_server.setStandardErrorFile(QProcess::nullDevice());
        m_server.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1280x800x24"_s,
                                   u"-dpi"_s, u"96"_s, u"-nolisten"_s, u"tcp"_s, u"-noreset"_s});
        QByteArray output;
        while (!output.contains('\n') && m_server.waitForReadyRead(10000)) {
            output += m_server.readAllStandardOutput();
        }
        if (output.contains('\n')) {
            m_name = u":"_s + QString::fromLatin1(output.trimmed());
        }
    }
    ~VirtualDisplay()
    {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }

    QString name() const { return m_name; }

private:
    QProcess m_server;
    QString m_name;
};

/// Watches the root window for top-level windows being mapped.
class MapWatch
{
public:
    explicit MapWatch(const QString& display)
    {
        m_connection = xcb_connect(display.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(m_connection)) {
            return;
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        m_pidAtom = atom("_NET_WM_PID");
        m_protocolsAtom = atom("WM_PROTOCOLS");
        m_deleteAtom = atom("WM_DELETE_WINDOW");
        xcb_flush(m_connection);
        m_ready = true;
    }
    ~MapWatch() { xcb_disconnect(m_connection); }

    bool isReady() const { return m_ready; }

    /// When the first normal window of `pid` was mapped, or nothing by `limit`.
    std::optional<Clock::time_point> firstMapOf(qint64 pid, Clock::time_point limit)
    {
        const int fd = xcb_get_file_descriptor(m_connection);
        while (Clock::now() < limit) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                const auto now = Clock::now();
                const bool mapped = (event->response_type & ~0x80) == XCB_MAP_NOTIFY;
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                const bool ours = mapped && !map->override_redirect && pidOf(map->window) == pid;
                const xcb_window_t window = mapped ? map->window : 0;
                free(event);
                if (ours) {
                    m_window = window;
                    return now;
                }
            }
            if (xcb_connection_has_error(m_connection)) {
                return std::nullopt;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now());
            pollfd wait{fd, POLLIN, 0};
            ::poll(&wait, 1, int(std::max<qint64>(1, left.count())));
        }
        return std::nullopt;
    }

    /// Asks the window found by `firstMapOf` to close, the way a window manager's close button
    /// does, and waits until it is unmapped.
    bool closeWindow(Clock::time_point limit)
    {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = m_window;
        message.type = m_protocolsAtom;
        message.data.data32[0] = m_deleteAtom;
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, 0, m_window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(m_connection);
        const int fd = xcb_get_file_descriptor(m_connection);
        while (Clock::now() < limit) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                const bool unmapped =
                    (event->response_type & ~0x80) == XCB_UNMAP_NOTIFY &&
                    reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window == m_window;
                free(event);
                if (unmapped) {
                    return true;
                }
            }
            pollfd wait{fd, POLLIN, 0};
            ::poll(&wait, 1, 100);
        }
        return false;
    }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return value;
    }

    qint64 pidOf(xcb_window_t window)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        qint64 pid = -1;
        if (reply && xcb_get_property_value_length(reply) == 4) {
            pid = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
        }
        free(reply);
        return pid;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
    xcb_atom_t m_protocolsAtom = XCB_ATOM_NONE;
    xcb_atom_t m_deleteAtom = XCB_ATOM_NONE;
    xcb_window_t m_window = 0;
    bool m_ready = false;
};

/// One figure of a /proc file of `pid` ("VmRSS:" of status, "Pss:" of smaps_rollup), in KiB.
qint64 procKiB(qint64 pid, const QString& file, const QByteArray& key)
{
    QFile status(u"/proc/%1/%2"_s.arg(pid).arg(file));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

/// One count of /proc/<pid>/task/*/status (`key`) of every thread of `pid` now, by thread name
/// (the main thread under "main"). A thread that goes to sleep and is woken again switches
/// voluntarily once; being preempted by the machine's other work is the other kind.
std::map<QString, qint64> switchesByThread(qint64 pid, const QByteArray& key)
{
    std::map<QString, qint64> byName;
    const QDir tasks(u"/proc/%1/task"_s.arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString file = u"task/"_s + task + u"/status"_s;
        QFile comm(tasks.filePath(task + u"/comm"_s));
        const QString name = task == QString::number(pid) ? u"main"_s
                             : comm.open(QIODevice::ReadOnly)
                                 ? QString::fromUtf8(comm.readAll().trimmed())
                                 : u"?"_s;
        byName[name] += std::max<qint64>(0, procKiB(pid, file, key));
    }
    return byName;
}

qint64 contextSwitches(const std::map<QString, qint64>& byName)
{
    qint64 sum = 0;
    for (const auto& [name, count] : byName) {
        sum += count;
    }
    return sum;
}

int threadCount(qint64 pid)
{
    return int(
        QDir(u"/proc/%1/task"_s.arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

/// The app's environment: this display and bus, and home and XDG folders of its own.
QProcessEnvironment appEnvironment(const QString& home, const QString& display, const QString& bus)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : {u"QT_QPA_PLATFORM"_s, u"WAYLAND_DISPLAY"_s, u"OLVANE_ROOT"_s}) {
        environment.remove(name);
    }
    environment.insert(u"DISPLAY"_s, display);
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, bus);
    environment.insert(u"HOME"_s, home);
    const QList<std::pair<QString, QString>> folders{{u"XDG_CONFIG_HOME"_s, u"/.config"_s},
                                                     {u"XDG_DATA_HOME"_s, u"/.local/share"_s},
                                                     {u"XDG_STATE_HOME"_s, u"/.local/state"_s},
                                                     {u"XDG_CACHE_HOME"_s, u"/.cache"_s},
                                                     {u"XDG_RUNTIME_DIR"_s, u"/run"_s}};
    for (const auto& [name, folder] : folders) {
        QDir().mkpath(home + folder);
        QFile::setPermissions(home + folder,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(name, home + folder);
    }
    return environment;
}

/// The fields of /proc/<pid>/stat after the command name (which is in parentheses and may hold
/// spaces): state first.
QList<QByteArray> statFields(qint64 pid)
{
    QFile file(u"/proc/%1/stat"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray stat = file.readAll();
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ');
}

/// The process's CPU time so far (user and system, all threads).
double cpuMilliseconds(const QList<QByteArray>& fields)
{
    if (fields.size() < 13) {
        return -1;
    }
    const double ticks = fields[11].toDouble() + fields[12].toDouble();
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

/// The process's page faults so far, minor and major: each costs tens of microseconds on a
/// virtual machine, and the dynamic loader's and the first paint's make up much of a start.
double pageFaults(const QList<QByteArray>& fields)
{
    return fields.size() < 10 ? -1 : fields[7].toDouble() + fields[9].toDouble();
}

QString machineLoad()
{
    QFile file(u"/proc/loadavg"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        return u"unknown"_s;
    }
    return QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '));
}

double milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

const char* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

struct Idle
{
    double residentMiB = 0;
    double wakeUpsPerSecond = 0;
};

/// Resident memory now, and the threads' wake-ups (voluntary context switches; preemptions
/// are counted apart, as they grow with the machine's load) over `seconds` of idling.
Idle idleFigures(qint64 pid, int seconds, const char* state)
{
    const std::map<QString, qint64> threadsBefore =
        switchesByThread(pid, "voluntary_ctxt_switches:");
    const qint64 preemptedBefore =
        contextSwitches(switchesByThread(pid, "nonvoluntary_ctxt_switches:"));
    const auto from = Clock::now();
    QThread::sleep(seconds);
    const std::map<QString, qint64> threadsAfter =
        switchesByThread(pid, "voluntary_ctxt_switches:");
    const qint64 after = contextSwitches(threadsAfter);
    const qint64 preempted =
        contextSwitches(switchesByThread(pid, "nonvoluntary_ctxt_switches:")) - preemptedBefore;
    const double took = milliseconds(Clock::now() - from) / 1000;
    QStringList perThread;
    // By thread: a pool thread that ends while idling takes its count with it, which would make
    // the difference of the two sums fall short (even below zero).
    qint64 wokeInAll = 0;
    for (const auto& [name, count] : threadsAfter) {
        const auto earlier = threadsBefore.find(name);
        const qint64 woke = count - (earlier == threadsBefore.end() ? 0 : earlier->second);
        if (woke > 0) {
            wokeInAll += woke;
            perThread.append(u"%1 %2"_s.arg(name).arg(double(woke) / took, 0, 'f', 2));
        }
    }
    const double rate = double(wokeInAll) / took;
    const double residentMiB = procKiB(pid, u"status"_s, "VmRSS:") / 1024.0;
    std::printf("idle, %s: resident %.1f MiB (anonymous %.1f MiB, files %.1f MiB, shared memory "
                "%.1f MiB), proportional %.1f MiB, %d threads\n",
                state, residentMiB, procKiB(pid, u"status"_s, "RssAnon:") / 1024.0,
                procKiB(pid, u"status"_s, "RssFile:") / 1024.0,
                procKiB(pid, u"status"_s, "RssShmem:") / 1024.0,
                procKiB(pid, u"smaps_rollup"_s, "Pss:") / 1024.0, threadCount(pid));
    QFile maps(u"/proc/%1/maps"_s.arg(pid));
    const bool keyringLoaded =
        maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libsecret");
    std::printf("idle, %s: the Secret Service library is %s\n", state,
                keyringLoaded ? "loaded" : "not loaded");
    std::printf("idle, %s: %lld wake-ups in %.1f s (%lld since start), %.2f wake-ups per second; "
                "preempted %lld times\n",
                state, static_cast<long long>(wokeInAll), took, static_cast<long long>(after), rate,
                static_cast<long long>(preempted));
    std::printf("idle, %s: wake-ups per second by thread: %s\n", state,
                perThread.isEmpty() ? "none" : qPrintable(perThread.join(u", "_s)));
    return {residentMiB, rate};
}

/// What one program's runs gave.
struct Runs
{
    std::vector<double> starts;
    std::vector<double> cpu;
    std::vector<double> faults;
    double residentShown = 0;
    double residentClosed = 0;
    double wakeUps = 0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

/// Starts `program` once on a fresh home, until its first window is mapped; with `idleSeconds`
/// it then idles with the window shown and, when `closeAfter`, closed (the app keeps running).
std::optional<double> startOnce(const QString& program, const QString& display, const QString& bus,
                                MapWatch& watch, int idleSeconds, bool closeAfter, Runs& runs)
{
    QTemporaryDir home;
    QProcess process;
    process.setProcessEnvironment(appEnvironment(home.path(), display, bus));
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const auto started = Clock::now();
    process.start(program, {});
    if (!process.waitForStarted()) {
        std::fprintf(stderr, "could not start %s\n", qPrintable(program));
        return std::nullopt;
    }
    const auto mapped = watch.firstMapOf(process.processId(), started + std::chrono::seconds(30));
    if (!mapped) {
        std::fprintf(stderr, "%s: no window within 30 s\n", qPrintable(program));
        return std::nullopt;
    }
    runs.starts.push_back(milliseconds(*mapped - started));
    const QList<QByteArray> fields = statFields(process.processId());
    runs.cpu.push_back(cpuMilliseconds(fields));
    runs.faults.push_back(pageFaults(fields));

    // Once start-up work has settled.
    if (idleSeconds > 0) {
        QThread::sleep(3);
        const Idle shown = idleFigures(process.processId(), idleSeconds, "window shown");
        runs.residentShown = shown.residentMiB;
        runs.wakeUps = shown.wakeUpsPerSecond;
        if (closeAfter) {
            if (!watch.closeWindow(Clock::now() + std::chrono::seconds(10))) {
                std::fprintf(stderr, "the window did not close\n");
                return std::nullopt;
            }
            QThread::sleep(2);
            const Idle closed = idleFigures(process.processId(), idleSeconds, "window closed");
            runs.residentClosed = closed.residentMiB;
            runs.wakeUps = std::max(runs.wakeUps, closed.wakeUpsPerSecond);
        }
    }
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
    return runs.starts.back();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QString given = arguments.value(1);
    const QString program = given.isEmpty() ? QStringLiteral(OLVANE_APP_PROGRAM) : given;
    const int runs = std::max(1, arguments.value(2, u"5"_s).toInt());
    // A minute by default: the app's slowest idle work, the firewall and disk-encryption
    // readings, comes once a minute, and a shorter span holds it or not by chance.
    const int idleSeconds = std::max(1, arguments.value(3, u"60"_s).toInt());
    const QString givenPeer = arguments.value(4);
    const QString peer = givenPeer.isEmpty() ? QStringLiteral(OLVANE_BARE_PROGRAM) : givenPeer;

    VirtualDisplay display;
    olvane::test::SecretServiceDaemon bus;
    if (display.name().isEmpty() || !bus.isRunning()) {
        std::fprintf(stderr, "could not start Xvfb, or the session bus with a Secret Service\n");
        return 1;
    }
    MapWatch watch(display.name());
    if (!watch.isReady()) {
        std::fprintf(stderr, "could not watch %s\n", qPrintable(display.name()));
        return 1;
    }

    // Turn about, so that a change in the machine's load falls on both alike.
    Runs app;
    Runs bare;
    for (int run = 0; run < runs; ++run) {
        for (Runs* measured : {&app, &bare}) {
            const bool isApp = measured == &app;
            const QString started = isApp ? program : peer;
            const bool last = run == runs - 1;
            const std::optional<double> result =
                startOnce(started, display.name(), bus.address(), watch, last ? idleSeconds : 0,
                          isApp, *measured);
            if (!result) {
                return 1;
            }
            std::printf("run %d, %s: first window mapped after %.1f ms (%.1f ms CPU, %.0f page "
                        "faults)\n",
                        run + 1, isApp ? "app" : "bare window", measured->starts.back(),
                        measured->cpu.back(), measured->faults.back());
        }
    }

    const double appStart = median(app.starts);
    const double bareStart = median(bare.starts);
    std::vector<double> pairRatios;
    for (size_t run = 0; run < app.starts.size(); ++run) {
        pairRatios.push_back(app.starts[run] / bare.starts[run]);
    }
    const double startRatio = median(pairRatios);
    std::printf("\nload %s\n", qPrintable(machineLoad()));
    std::printf("start to first window, median of %d: app %.1f ms (%.1f ms CPU), bare window "
                "%.1f ms (%.1f ms CPU): %.2fx wall, %.2fx CPU\n",
                runs, appStart, median(app.cpu), bareStart, median(bare.cpu), appStart / bareStart,
                median(app.cpu) / median(bare.cpu));
    std::printf("page faults to first window, median: app %.0f, bare window %.0f: %.2fx\n",
                median(app.faults), median(bare.faults), median(app.faults) / median(bare.faults));
    std::printf("start, worst: app %.1f ms, bare window %.1f ms\n",
                *std::max_element(app.starts.begin(), app.starts.end()),
                *std::max_element(bare.starts.begin(), bare.starts.end()));
    std::printf("idle resident, window shown: app %.1f MiB, bare window %.1f MiB; window closed: "
                "app %.1f MiB\n",
                app.residentShown, bare.residentShown, app.residentClosed);
    std::printf(
        "start ratio to the bare window, median of %d pairs: %.2fx (pairs %.2fx to %.2fx)\n", runs,
        startRatio, *std::min_element(pairRatios.begin(), pairRatios.end()),
        *std::max_element(pairRatios.begin(), pairRatios.end()));
    std::printf("target start <= %.1fx the bare window (median of pairs): %s\n", kStartTargetRatio,
                verdict(startRatio <= kStartTargetRatio));
    std::printf("target idle resident < %.0f MiB: %s; wake-ups <= %.0f per second: %s\n",
                kResidentTargetMiB,
                verdict(std::max(app.residentShown, app.residentClosed) < kResidentTargetMiB),
                kWakeUpsPerSecondTarget, verdict(app.wakeUps <= kWakeUpsPerSecondTarget));
    return 0;
}
