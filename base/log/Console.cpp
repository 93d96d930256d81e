// Console lines on stdout, or through a writer that tests install.
#include "base/log/Console.h"

#include <QByteArray>

#include <cstdio>
#include <mutex>

namespace olvane::Console {

namespace {

// Gives each console line to the installed writer if there is one, or else to stdout. One mutex
// covers the choice and the output, so setWriter() waits for a line in progress.
struct State
{
    std::mutex mutex;
    std::function<void(const QString&)> writer;
};

State& state()
{
    // Not freed, so a line written during static destruction still finds its mutex.
    static auto* instance = new State;
    return *instance;
}

} // namespace

void line(const QString& text)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.writer) {
        s.writer(text);
        return;
    }
    QByteArray bytes = text.toUtf8();
    bytes.append('\n');
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void setWriter(std::function<void(const QString&)> writer)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.writer = std::move(writer);
}

} // namespace olvane::Console
