// ProcessorTicks: this computer's processor time from /proc/stat and the busy share between two
// readings, as the device monitor and the agent's check-in read it.
#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <functional>
#include <optional>

namespace olvane {

/// Cumulative processor ticks, as 32-bit counters that wrap.
struct CPUTicks
{
    std::uint32_t user = 0;
    std::uint32_t system = 0;
    std::uint32_t idle = 0;
    std::uint32_t nice = 0;

    friend bool operator==(const CPUTicks&, const CPUTicks&) = default;
};

/// The readings of /proc/stat: the whole machine and each processor.
struct ProcStatTicks
{
    CPUTicks machine;
    QList<CPUTicks> processors;

    friend bool operator==(const ProcStatTicks&, const ProcStatTicks&) = default;
};

/// Parses /proc/stat's "cpu" lines: user; system with interrupt time; idle with I/O wait; nice.
/// Each counter is cut to its low 32 bits, so the wrap rule of busyPercent holds. Nothing without a
/// well-formed "cpu" line.
std::optional<ProcStatTicks> parseProcStat(const QByteArray& text);
/// This computer's /proc/stat (under $OLVANE_ROOT when set).
std::optional<ProcStatTicks> readProcStat();

/// The busy share of processor time between readings.
struct CPUSampler
{
    using Reader = std::function<std::optional<QList<CPUTicks>>()>;

    Reader read;
    std::optional<QList<CPUTicks>> previous;

    /// Busy ticks (user, system, nice) over all ticks between two readings of the same
    /// processors, in percent. Nothing for readings of different lengths, a counter that went
    /// backwards, or no ticks at all.
    static std::optional<double> busyPercent(const QList<CPUTicks>& previous,
                                             const QList<CPUTicks>& current);
    /// Reads, answers against the previous reading (nothing the first time and after a failed
    /// read) and keeps the reading.
    std::optional<double> sample();

    /// Each processor of this computer.
    static Reader perProcessor();
    /// The whole machine as one reading.
    static Reader wholeMachine();
};

} // namespace olvane
