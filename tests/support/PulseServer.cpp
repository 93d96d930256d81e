// PulseServer: starting, driving and stopping a private PulseAudio server.
#include "tests/support/PulseServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>

using namespace Qt::StringLiterals;

namespace olvane::test {

namespace {

// Applied twice in a row, to the start of the process and then to its first answer.
constexpr int kPulseReadyLimitMs = 30000;

} // namespace

PulseServer::PulseServer()
{
    const QString root = m_dir.path();
    QDir().mkpath(root + u"/home"_s);
    QDir().mkpath(root + u"/run"_s);
    // A runtime folder has to be accessible to its owner alone, mode 0700.
    QFile::setPermissions(root + u"/run"_s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    auto env = QProcessEnvironment::systemEnvironment();
    // The inherited values may point at the desktop's own sound server. Removing them and moving
    // home, runtime and state below m_dir keeps the two apart.
    env.remove(u"DISPLAY"_s);
    env.remove(u"PULSE_SERVER"_s);
    env.insert(u"HOME"_s, root + u"/home"_s);
    env.insert(u"XDG_RUNTIME_DIR"_s, root + u"/run"_s);
    env.insert(u"PULSE_RUNTIME_PATH"_s, root + u"/run"_s);
    env.insert(u"PULSE_STATE_PATH"_s, root + u"/state"_s);

    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // With -n the default startup script is skipped, so the two -L modules are the whole setup.
    // Staying in the foreground keeps the server a direct child that QProcess can signal, and the
    // idle time of -1 keeps it alive without clients.
    m_process->start(
        u"pulseaudio"_s,
        {u"-n"_s, u"--daemonize=no"_s, u"--exit-idle-time=-1"_s, u"--use-pid-file=no"_s,
         u"--realtime=no"_s, u"--high-priority=no"_s, u"--log-target=stderr"_s, u"-L"_s,
         u"module-null-sink sink_name=test"_s, u"-L"_s,
         u"module-native-protocol-unix socket="_s + root + u"/native auth-anonymous=1"_s});
    if (!m_process->waitForStarted(kPulseReadyLimitMs)) {
        m_log = u"pulseaudio did not start: "_s + m_process->errorString();
        return;
    }
    const QDeadlineTimer deadline(kPulseReadyLimitMs);
    while (!deadline.hasExpired() && m_process->state() == QProcess::Running) {
        // The file test is cheap and spares a pactl launch while there is no socket. The socket
        // alone does not prove that the server answers, so pactl info makes a full round trip.
        if (QFile::exists(root + u"/native"_s) && pactl({u"info"_s})) {
            m_ready = true;
            return;
        }
        QThread::msleep(20);
    }
    m_log = QString::fromUtf8(m_process->readAll());
}

PulseServer::~PulseServer()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
}

QString PulseServer::address() const
{
    return u"unix:"_s + m_dir.path() + u"/native"_s;
}

std::optional<QString> PulseServer::pactl(const QStringList& arguments) const
{
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove(u"DISPLAY"_s);
    env.insert(u"PULSE_SERVER"_s, address());
    env.insert(u"LC_ALL"_s, u"C"_s);
    env.insert(u"HOME"_s, m_dir.path() + u"/home"_s);
    process.setProcessEnvironment(env);
    process.start(u"pactl"_s, arguments);
    // Against a paused server pactl hangs, so this gives up after 10 seconds and ends it.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

std::optional<QString> PulseServer::addSink(const QString& name, const QString& description,
                                            const QString& properties) const
{
    // Two levels of quotes are needed: the double ones hold the description together inside the
    // property list, the single ones hold the list together as one module argument. "USB Headset"
    // with device.bus=usb becomes sink_properties='device.description="USB Headset"
    // device.bus=usb'. Neither text should contain quote marks of its own.
    QString props = u"device.description=\""_s + description + u"\""_s;
    if (!properties.isEmpty()) {
        props += u" "_s + properties;
    }
    if (!pactl({u"load-module"_s, u"module-null-sink"_s, u"sink_name="_s + name,
                u"sink_properties='"_s + props + u"'"_s})) {
        return std::nullopt;
    }
    // load-module prints the module's number, not the sink's, so the sink is looked up by name.
    // The short list is tab-separated with the number first and the name second.
    const auto list = pactl({u"list"_s, u"short"_s, u"sinks"_s});
    if (!list) {
        return std::nullopt;
    }
    for (const auto& line : list->split(u'\n')) {
        const auto fields = line.split(u'\t');
        if (fields.size() > 1 && fields[1] == name) {
            return fields[0];
        }
    }
    return std::nullopt;
}

void PulseServer::kill()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        // Waiting here reaps the process, so the destructor later finds it not running and does
        // nothing.
        m_process->waitForFinished(5000);
    }
}

void PulseServer::pause()
{
    // As processId() is 0 without a process, the state check keeps the signal from reaching the
    // test's own group. The leading :: is needed because the member kill() hides the system call.
    if (m_process && m_process->state() == QProcess::Running) {
        ::kill(pid_t(m_process->processId()), SIGSTOP);
    }
}

void PulseServer::resume()
{
    if (m_process && m_process->state() == QProcess::Running) {
        ::kill(pid_t(m_process->processId()), SIGCONT);
    }
}

} // namespace olvane::test
