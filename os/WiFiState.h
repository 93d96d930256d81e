// WiFiState: the computer's Wi-Fi interface as its network service reports it.
#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace olvane {

/// One reading of the Wi-Fi interface.
struct WiFiReading
{
    QString interfaceName;
    /// The radio is switched on (in software and hardware).
    bool powerOn = false;
    /// Name of the joined network; absent when not joined or not told.
    std::optional<QString> ssid;
    /// Frequency of the joined network's channel in MHz; absent when not joined.
    std::optional<int> channelMHz;
    /// Signal strength in dBm; 0 when unknown.
    int rssi = 0;
    /// Noise floor in dBm; absent when the driver does not report it.
    std::optional<int> noise;
    /// The current transmit rate in Mbit/s; absent when not joined or not reported.
    std::optional<double> transmitRateMbps;

    friend bool operator==(const WiFiReading&, const WiFiReading&) = default;
};

/// Reads the Wi-Fi interface. The call blocks briefly and is meant for a worker thread.
class WiFiState
{
public:
    /// This computer's Wi-Fi, as NetworkManager reports it.
    static std::shared_ptr<WiFiState> thisMachine();
    virtual ~WiFiState() = default;

    /// The first Wi-Fi interface; nothing when there is none or no network service runs.
    virtual std::optional<WiFiReading> defaultInterface() const = 0;
    /// Whether the computer has a Wi-Fi interface for `defaultInterface` to read; true when it
    /// cannot tell. A look at a few files that never blocks, fit for any thread.
    virtual bool hasInterface() const { return true; }

protected:
    WiFiState() = default;
    WiFiState(const WiFiState&) = default;
    WiFiState& operator=(const WiFiState&) = default;
};

} // namespace olvane
