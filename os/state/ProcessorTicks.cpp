// ProcessorTicks: /proc/stat's counters and the busy share between two readings.
#include "os/state/ProcessorTicks.h"

#include "base/files/Files.h"
#include "os/MachineFacts.h"

#include <algorithm>
#include <array>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

/// /proc/stat is a few kilobytes even on large machines.
constexpr qint64 kProcStatCap = 1 << 20;
/// Counter differences above this mean the counter went backwards.
constexpr std::uint32_t kLargestForwardStep = 2'147'483'647u;

/// "cpu" or "cpuN" followed by user nice system idle iowait irq softirq ...
std::optional<CPUTicks> ticksFromFields(const QList<QByteArray>& fields)
{
    // The label is field 0, so five fields are the label plus user, nice, system and idle. A
    // shorter line is refused rather than read as zeros.
    if (fields.size() < 5) {
        return std::nullopt;
    }
    // Columns a line lacks stay 0 and add nothing to the sums below. The loop stops after softirq,
    // so later columns are neither parsed nor counted.
    std::array<quint64, 7> values{};
    for (qsizetype i = 1; i < fields.size() && i <= qsizetype(values.size()); ++i) {
        bool ok = false;
        values[size_t(i - 1)] = fields[i].toULongLong(&ok);
        if (!ok) {
            return std::nullopt;
        }
    }
    const auto [user, nice, system, idle, iowait, irq, softirq] = values;
    // Cut to 32 bits after adding, so that each counter wraps the way busyPercent expects.
    return CPUTicks{std::uint32_t(user), std::uint32_t(system + irq + softirq),
                    std::uint32_t(idle + iowait), std::uint32_t(nice)};
}

// The whole machine comes back as a list of one, so busyPercent handles both kinds of reading
// alike.
std::optional<QList<CPUTicks>> readTicks(bool processors)
{
    const auto stat = readProcStat();
    if (!stat) {
        return std::nullopt;
    }
    if (processors) {
        return stat->processors;
    }
    return QList<CPUTicks>{stat->machine};
}

} // namespace

std::optional<ProcStatTicks> parseProcStat(const QByteArray& text)
{
    std::optional<CPUTicks> machine;
    QList<CPUTicks> processors;
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith("cpu")) {
            continue;
        }
        // The kernel pads the "cpu" label with two spaces. Without simplified() the split would
        // give an empty field, which fails as a number.
        const QList<QByteArray> fields = line.simplified().split(' ');
        const auto ticks = ticksFromFields(fields);
        // One malformed line discards the whole reading. Skipping it would shift the later
        // processors, which busyPercent pairs by position.
        if (!ticks) {
            return std::nullopt;
        }
        if (fields[0] == "cpu") {
            machine = ticks;
        } else {
            processors.append(*ticks);
        }
    }
    if (!machine) {
        return std::nullopt;
    }
    return ProcStatTicks{*machine, processors};
}

std::optional<ProcStatTicks> readProcStat()
{
    const auto bytes = readFileHead(systemRoot() + u"/proc/stat"_s, kProcStatCap);
    if (!bytes) {
        return std::nullopt;
    }
    return parseProcStat(*bytes);
}

std::optional<double> CPUSampler::busyPercent(const QList<CPUTicks>& previous,
                                              const QList<CPUTicks>& current)
{
    if (previous.size() != current.size()) {
        return std::nullopt;
    }
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
    for (qsizetype i = 0; i < current.size(); ++i) {
        // Unsigned subtraction carries over a wrap: from 4294967290 to 10 is 16 ticks.
        const std::uint32_t user = current[i].user - previous[i].user;
        const std::uint32_t system = current[i].system - previous[i].system;
        const std::uint32_t nice = current[i].nice - previous[i].nice;
        const std::uint32_t idle = current[i].idle - previous[i].idle;
        // A step back shows up as a huge difference: from 100 to 90 gives 4294967286, so the whole
        // comparison is dropped.
        if (std::max({user, system, nice, idle}) > kLargestForwardStep) {
            return std::nullopt;
        }
        // The sums are 64 bits wide because three differences near the limit would overflow 32
        // bits. With user 30, system 10, nice 0 and idle 60, busy is 40 of 100, or 40 percent.
        busy += std::uint64_t(user) + system + nice;
        total += std::uint64_t(user) + system + nice + idle;
    }
    // Two readings within the same tick have no differences, and the division below needs a total
    // above 0.
    if (total == 0) {
        return std::nullopt;
    }
    return double(busy) / double(total) * 100.0;
}

std::optional<double> CPUSampler::sample()
{
    auto current = read ? read() : std::nullopt;
    if (!current) {
        // The old baseline goes too, so the next good reading only starts a new interval instead
        // of answering for one that spans the failure.
        previous.reset();
        return std::nullopt;
    }
    std::optional<double> answer;
    if (previous) {
        answer = busyPercent(*previous, *current);
    }
    // The new reading is kept even when busyPercent gave nothing, so after a counter reset or a
    // changed processor count the next call compares like with like.
    previous = std::move(current);
    return answer;
}

CPUSampler::Reader CPUSampler::perProcessor()
{
    return [] { return readTicks(true); };
}

CPUSampler::Reader CPUSampler::wholeMachine()
{
    return [] { return readTicks(false); };
}

} // namespace olvane
