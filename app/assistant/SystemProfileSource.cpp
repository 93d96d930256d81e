// The profiler tool as a source of System Information documents, and this computer's own source.
#include "app/assistant/SystemProfileSource.h"

#include "app/observation/AudioCapabilities.h"
#include "app/observation/BluetoothCapabilities.h"
#include "app/observation/LiveAudioCapabilities.h"
#include "app/observation/LiveBluetoothCapabilities.h"
#include "app/observation/LivePrintCapabilities.h"
#include "app/observation/PrintCapabilities.h"
#include "app/probes/DeviceFactsProbe.h"
#include "app/probes/LiveDeviceFactsProbe.h"
#include "app/probes/LiveSystemProbe.h"
#include "app/probes/SystemProbe.h"
#include "base/async/RunBlocking.h"
#include "base/files/Files.h"
#include "base/json/JsonWriter.h"
#include "os/MachineFacts.h"
#include "os/process/ProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <nlohmann/json.hpp>

#include <cmath>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;

/// Power-supply attributes are a line of text each.
constexpr qint64 kAttributeBytes = 4096;

// The JSON library keeps text as UTF-8 std::string, so Qt text passes through here before it
// becomes a key or a value.
std::string utf8(const QString& text)
{
    return text.toStdString();
}

// Wraps a section's items under the data type's own name, the shape the profiler gives:
// {"SPStorageDataType": [ ... ]}. A document the writer cannot produce becomes nothing, which
// callers of `profile` see just like a section that could not be read.
std::optional<QByteArray> document(const QString& dataType, Json items)
{
    Json doc = Json::object();
    doc[utf8(dataType)] = std::move(items);
    const auto bytes = JsonWriter().write(doc);
    return bytes ? std::optional<QByteArray>(*bytes) : std::nullopt;
}

// Puts the screens in one adapter item, under "spdisplays_ndrvs", since the profiler's shape nests
// screens below a graphics adapter. An empty list still gives the adapter, with an empty array in
// it.
Json displaysItems(const QList<DisplayInfo>& displays)
{
    Json screens = Json::array();
    for (const auto& display : displays) {
        Json screen = Json::object();
        screen["_name"] = utf8(display.name.value_or(u"Display"_s));
        QString resolution =
            QString::number(display.widthPx) + u" x "_s + QString::number(display.heightPx);
        // The rate is optional, and the ".00Hz" is fixed text: 2560 by 1440 at 60 becomes "2560 x
        // 1440 @ 60.00Hz", and without a known rate it stays "2560 x 1440".
        if (display.refreshHz) {
            resolution += u" @ "_s + QString::number(*display.refreshHz) + u".00Hz"_s;
        }
        screen["_spdisplays_resolution"] = utf8(resolution);
        // The built-in and main marks are written just when they hold, so a missing key means no.
        // Mirroring and online below are written either way.
        if (display.isBuiltIn) {
            screen["spdisplays_connection_type"] = "spdisplays_internal";
        }
        if (display.isMain) {
            screen["spdisplays_main"] = "spdisplays_yes";
        }
        screen["spdisplays_mirror"] = display.isMirrored ? "spdisplays_on" : "spdisplays_off";
        // Sleep is told through the online key: a display that is asleep reads as not online.
        screen["spdisplays_online"] = display.isAsleep ? "spdisplays_no" : "spdisplays_yes";
        screens.push_back(std::move(screen));
    }
    Json adapter = Json::object();
    adapter["spdisplays_ndrvs"] = std::move(screens);
    return Json::array({std::move(adapter)});
}

// Builds the single overview item. Each fact the probe did not learn is left out instead of being
// written as empty, so with nothing known the item still exists but holds just its "_name".
Json hardwareItems(const HardwareInfo& hardware)
{
    Json overview = Json::object();
    overview["_name"] = "hardware_overview";
    if (hardware.chip) {
        overview["chip_type"] = utf8(*hardware.chip);
    }
    if (hardware.modelId) {
        overview["machine_model"] = utf8(*hardware.modelId);
    }
    if (hardware.modelName) {
        overview["machine_name"] = utf8(*hardware.modelName);
    }
    // Memory is text with its unit, so 16 becomes "16 GB".
    if (hardware.memoryGB) {
        overview["physical_memory"] = utf8(QString::number(*hardware.memoryGB) + u" GB"_s);
    }
    return Json::array({std::move(overview)});
}

// Describes the boot volume as one item mounted at "/". Sizes stay plain numbers of bytes, because
// SystemInfoReader's `byteText` gives nothing for a value that is not a number.
Json storageItems(const VolumeStatus& volume)
{
    Json item = Json::object();
    item["_name"] = "/";
    item["free_space_in_bytes"] = volume.availableBytes;
    item["mount_point"] = "/";
    item["size_in_bytes"] = volume.totalBytes;
    return Json::array({std::move(item)});
}

// Sorts the paired devices into a connected and a not connected list inside one controller item.
// Each device is an object with a single key, its name, whose value holds the properties; as every
// device has its own object, two with the same name both stay in the list.
Json bluetoothItems(const QList<BluetoothDevice>& paired)
{
    Json connected = Json::array();
    Json notConnected = Json::array();
    for (const auto& device : paired) {
        Json properties = Json::object();
        properties["device_minorType"] = utf8(device.deviceClass);
        Json entry = Json::object();
        // The name serves as the JSON key, so a device without one is entered as "Device".
        entry[utf8(device.name.isEmpty() ? u"Device"_s : device.name)] = std::move(properties);
        (device.isConnected ? connected : notConnected).push_back(std::move(entry));
    }
    Json controller = Json::object();
    // An empty group is left out altogether, so a reader must take a missing key as no devices of
    // that sort. With nothing paired the controller is an empty object.
    if (!connected.empty()) {
        controller["device_connected"] = std::move(connected);
    }
    if (!notConnected.empty()) {
        controller["device_not_connected"] = std::move(notConnected);
    }
    return Json::array({std::move(controller)});
}

// Reads one attribute file as text. Sysfs values end in a newline, which the trimming removes so
// that callers can compare with plain words such as "Battery". A file that cannot be read and one
// holding just white space both count as no value.
std::optional<QString> attribute(const QDir& supply, const QString& name)
{
    // The noFollow option is off here because entries in sysfs class and bus folders are
    // themselves symbolic links to the device folders.
    const auto bytes = readFileCapped(supply.filePath(name), kAttributeBytes, /*noFollow=*/false);
    if (!bytes) {
        return std::nullopt;
    }
    const QString text = QString::fromUtf8(*bytes).trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Because `ok` starts as false and is set just by a conversion, a missing attribute and text that
// is not a number end the same way, as nothing.
std::optional<double> numberAttribute(const QDir& supply, const QString& name)
{
    const auto text = attribute(supply, name);
    bool ok = false;
    const double value = text ? text->toDouble(&ok) : 0;
    return ok ? std::optional<double>(value) : std::nullopt;
}

// Builds the profiler's battery item from one supply folder, with charge and health as nested
// objects. An attribute the kernel does not offer leaves its key out; the two objects are there
// even when empty.
Json batteryItem(const QDir& supply)
{
    Json charge = Json::object();
    if (const auto capacity = numberAttribute(supply, u"capacity"_s)) {
        charge["sppower_battery_state_of_charge"] = std::llround(*capacity);
    }
    // One status word feeds two flags: "Full" gives TRUE and FALSE, "Charging" gives FALSE and
    // TRUE, and another word such as "Discharging" gives FALSE for both. Without a status neither
    // flag is written.
    if (const auto status = attribute(supply, u"status"_s)) {
        charge["sppower_battery_fully_charged"] = *status == u"Full" ? "TRUE" : "FALSE";
        charge["sppower_battery_is_charging"] = *status == u"Charging" ? "TRUE" : "FALSE";
    }
    Json health = Json::object();
    if (const auto cycles = numberAttribute(supply, u"cycle_count"_s)) {
        health["sppower_battery_cycle_count"] = std::llround(*cycles);
    }
    auto full = numberAttribute(supply, u"energy_full"_s);
    auto design = numberAttribute(supply, u"energy_full_design"_s);
    // Batteries report capacity either as energy or as charge. If one half of the energy pair is
    // missing, both values are replaced, so the ratio below never divides energy by charge.
    if (!full || !design) {
        full = numberAttribute(supply, u"charge_full"_s);
        design = numberAttribute(supply, u"charge_full_design"_s);
    }
    // A design value of zero would make the division meaningless, so health is then left out. With
    // full 42000000 and design 50000000 the result is 0.84 * 100, written "84%". The ratio is not
    // capped, so a battery above its design value reads over 100%.
    if (full && design && *design > 0) {
        health["sppower_battery_health_maximum_capacity"] =
            utf8(QString::number(std::llround(*full / *design * 100)) + u"%"_s);
    }
    Json item = Json::object();
    item["_name"] = "spbattery_information";
    item["sppower_battery_charge_info"] = std::move(charge);
    item["sppower_battery_health_info"] = std::move(health);
    return item;
}

/// The batteries and chargers the kernel reports; nothing when the folder cannot be listed.
std::optional<Json> powerItems(const QString& folder)
{
    const QDir dir(folder);
    // A missing folder means the section is unknown and gives nothing. A folder without supplies
    // gives an empty array instead, which still becomes a document.
    if (!dir.exists()) {
        return std::nullopt;
    }
    Json items = Json::array();
    // The chargers found are merged into one item after the loop: one flag tells whether there is
    // a charger at all, the other whether at least one is online.
    bool chargerConnected = false;
    bool anyCharger = false;
    // Sorting by name keeps the order of the batteries the same from one read to the next.
    for (const auto& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir supply(dir.filePath(name));
        const auto type = attribute(supply, u"type"_s);
        if (type == u"Battery") {
            items.push_back(batteryItem(supply));
        } else if (type == u"Mains" || type == u"USB") {
            anyCharger = true;
            // Once one charger is online the others' "online" attribute is not read, as it could
            // not change the answer.
            chargerConnected = chargerConnected || attribute(supply, u"online"_s) == u"1";
        }
    }
    // Without a supply of type Mains or USB no charger item is added, so "FALSE" stands for a
    // charger that is there but not online.
    if (anyCharger) {
        Json charger = Json::object();
        charger["_name"] = "sppower_ac_charger_information";
        charger["sppower_battery_charger_connected"] = chargerConnected ? "TRUE" : "FALSE";
        items.push_back(std::move(charger));
    }
    return items;
}

/// The USB devices the kernel lists (root hubs left out); nothing when the folder is missing.
std::optional<Json> usbItems(const QString& folder)
{
    const QDir dir(folder);
    if (!dir.exists()) {
        return std::nullopt;
    }
    Json items = Json::array();
    // The kernel's list is flat, so a device behind a hub stands beside the hub, and the items
    // come out in name order.
    for (const auto& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)) {
        const QDir device(dir.filePath(name));
        // Interfaces ("1-2:1.0") have no idVendor; root hubs are named "usbN".
        if (name.startsWith(u"usb"_s) || !attribute(device, u"idVendor"_s)) {
            continue;
        }
        Json item = Json::object();
        // Devices need not carry product text; one without it is still listed, as "USB device".
        // Maker and speed are left out when absent.
        item["_name"] = utf8(attribute(device, u"product"_s).value_or(u"USB device"_s));
        if (const auto maker = attribute(device, u"manufacturer"_s)) {
            item["manufacturer"] = utf8(*maker);
        }
        // The kernel gives the speed as a bare number of megabits per second, so "480" becomes
        // "480 Mb/s".
        if (const auto speed = attribute(device, u"speed"_s)) {
            item["speed"] = utf8(*speed + u" Mb/s"_s);
        }
        items.push_back(std::move(item));
    }
    return items;
}

/// The release name of os-release, the kernel and the number of installed packages; nothing when
/// dpkg's status file cannot be read.
std::optional<Json> softwareItems(const QString& root)
{
    // The package list decides whether there is an answer: if it cannot be opened, the release
    // name and kernel are not looked up.
    QFile status(root + u"/var/lib/dpkg/status"_s);
    if (!status.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    qint64 installed = 0;
    // Reading line by line avoids holding the whole status file, which can be many megabytes, in
    // memory.
    while (!status.atEnd()) {
        const QByteArray line = status.readLine().trimmed();
        // The end of the line carries the package's state: "Status: install ok installed" counts,
        // while "Status: deinstall ok config-files", a removed package with leftover settings,
        // does not.
        if (line.startsWith("Status:") && line.endsWith(" ok installed")) {
            ++installed;
        }
    }
    Json item = Json::object();
    item["_name"] = "os_overview";
    // Up to 16384 bytes are asked for, four times the attribute limit. Links are followed, as
    // /etc/os-release is commonly a link. If the read fails, the item just lacks "os_version".
    if (const auto release = readFileCapped(root + u"/etc/os-release"_s, kAttributeBytes * 4,
                                            /*noFollow=*/false)) {
        for (const QByteArray& line : release->split('\n')) {
            if (line.startsWith("PRETTY_NAME=")) {
                // The 12 is the length of "PRETTY_NAME=". The value may be quoted, so
                // PRETTY_NAME="Example 1" gives Example 1; the size check keeps a lone quote mark
                // from counting as both the opening and the closing one.
                QString value = QString::fromUtf8(line.mid(12)).trimmed();
                if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"') {
                    value = value.mid(1, value.size() - 2);
                }
                item["os_version"] = utf8(value);
            }
        }
    }
    // This comes from the running system through Qt, not from files below `root`, so another root
    // does not change it.
    item["kernel_version"] = utf8(QSysInfo::kernelType() + u' ' + QSysInfo::kernelVersion());
    item["installed_packages"] = installed;
    return Json::array({std::move(item)});
}

// Gives one item per printer in the order received. Flags are the words "yes" and "no", while the
// pending jobs stay a number; an empty model leaves its key out.
Json printerItems(const QList<PrinterInfo>& printers)
{
    Json items = Json::array();
    for (const PrinterInfo& printer : printers) {
        Json item = Json::object();
        item["_name"] = utf8(printer.name);
        item["status"] = utf8(toString(printer.status));
        item["default"] = printer.isDefault ? "yes" : "no";
        item["accepting jobs"] = printer.isAccepting ? "yes" : "no";
        if (!printer.makeModel.isEmpty()) {
            item["printer model"] = utf8(printer.makeModel);
        }
        item["pending jobs"] = printer.pendingJobs;
        items.push_back(std::move(item));
    }
    return items;
}

// Nests the outputs in a single "output_devices" item. That item is there even with no outputs,
// and an unnamed device is listed as "Output".
Json audioItems(const QList<AudioDevice>& outputs)
{
    Json devices = Json::array();
    for (const AudioDevice& output : outputs) {
        Json device = Json::object();
        device["_name"] = utf8(output.name.isEmpty() ? u"Output"_s : output.name);
        device["default output"] = output.isDefault ? "yes" : "no";
        device["connection"] = utf8(output.transportType);
        devices.push_back(std::move(device));
    }
    Json outputsItem = Json::object();
    outputsItem["_name"] = "output_devices";
    outputsItem["devices"] = std::move(devices);
    return Json::array({std::move(outputsItem)});
}

} // namespace

// Defined out of line, which lets the class's vtable be emitted in this source file instead of in
// each one that includes the header.
SystemProfileSource::~SystemProfileSource() = default;

ToolSystemProfileSource::ToolSystemProfileSource()
    : ToolSystemProfileSource(ToolTable::thisMachine())
{}

ToolSystemProfileSource::ToolSystemProfileSource(ToolTable tools)
    : m_tools(std::move(tools))
{}

// Runs the tool and passes its output on unparsed. The members are used before the wait starts and
// not after it.
QCoro::Task<std::optional<QByteArray>> ToolSystemProfileSource::profile(QString dataType,
                                                                        CancellationToken cancel)
{
    const auto result =
        co_await ProcessRunner::run(m_tools.systemProfile(dataType), timeLimit, std::move(cancel));
    // Output from a run that hit the time limit or ended with a non-zero status is dropped whole,
    // since it may be incomplete JSON.
    if (!result || result->timedOut || result->status != 0) {
        co_return std::nullopt;
    }
    co_return result->stdout.toUtf8();
}

// The parts are given by position, so their order here must match the field order of `Parts`; a
// field added in the middle would shift those after it.
LiveSystemProfileSource::LiveSystemProfileSource()
    : LiveSystemProfileSource(Parts{
          std::make_shared<LiveDeviceFactsProbe>(), std::make_shared<LiveSystemProbe>(),
          std::make_shared<LiveBluetoothCapabilities>(),
          systemRoot() + u"/sys/class/power_supply"_s, std::make_shared<ToolSystemProfileSource>(),
          std::make_shared<LivePrintCapabilities>(), std::make_shared<LiveAudioCapabilities>(),
          systemRoot()})
{}

LiveSystemProfileSource::LiveSystemProfileSource(Parts parts)
    : m_parts(std::move(parts))
{}

// Picks the part that answers a data type by its exact name. A type whose part is absent falls
// through the chain to the fallback, but a part that is present and fails gives nothing, without
// the fallback being asked.
QCoro::Task<std::optional<QByteArray>> LiveSystemProfileSource::profile(QString dataType,
                                                                        CancellationToken cancel)
{
    // Copies: the source may go away while a read waits.
    const Parts parts = m_parts;
    if (dataType == u"SPDisplaysDataType" && parts.deviceFacts) {
        const auto displays = co_await parts.deviceFacts->displays(cancel);
        co_return displays ? document(dataType, displaysItems(*displays)) : std::nullopt;
    }
    if (dataType == u"SPHardwareDataType" && parts.deviceFacts) {
        const auto hardware = co_await parts.deviceFacts->hardware(cancel);
        co_return hardware ? document(dataType, hardwareItems(*hardware)) : std::nullopt;
    }
    if (dataType == u"SPStorageDataType" && parts.system) {
        const auto volume = co_await parts.system->bootVolume(cancel);
        co_return volume ? document(dataType, storageItems(*volume)) : std::nullopt;
    }
    if (dataType == u"SPBluetoothDataType" && parts.bluetooth) {
        const auto paired = co_await parts.bluetooth->getPairedDevices(cancel);
        co_return paired ? document(dataType, bluetoothItems(*paired)) : std::nullopt;
    }
    if (dataType == u"SPPowerDataType" && !parts.powerSupplyFolder.isEmpty()) {
        // Sysfs reads block, so they run through `runBlocking`. The lambda holds its own copy of
        // the folder and does not touch this object. The USB and software reads below work the
        // same way.
        auto read = [folder = parts.powerSupplyFolder] { return powerItems(folder); };
        auto items = co_await runBlocking(std::move(read));
        co_return items ? document(dataType, std::move(*items)) : std::nullopt;
    }
    if (dataType == u"SPUSBDataType" && !parts.root.isEmpty()) {
        auto read = [folder = parts.root + u"/sys/bus/usb/devices"_s] { return usbItems(folder); };
        auto items = co_await runBlocking(std::move(read));
        co_return items ? document(dataType, std::move(*items)) : std::nullopt;
    }
    if (dataType == u"SPSoftwareDataType" && !parts.root.isEmpty()) {
        auto read = [root = parts.root] { return softwareItems(root); };
        auto items = co_await runBlocking(std::move(read));
        co_return items ? document(dataType, std::move(*items)) : std::nullopt;
    }
    if (dataType == u"SPPrintersDataType" && parts.print) {
        const auto printers = co_await parts.print->getPrinters(cancel);
        co_return printers ? document(dataType, printerItems(*printers)) : std::nullopt;
    }
    if (dataType == u"SPAudioDataType" && parts.audio) {
        const auto outputs = co_await parts.audio->getAllOutputDevices(cancel);
        co_return outputs ? document(dataType, audioItems(*outputs)) : std::nullopt;
    }
    // Reached for unknown data types and for known ones whose part is null or whose folder is
    // empty. The local `parts` keeps the fallback alive during the wait.
    if (!parts.fallback) {
        co_return std::nullopt;
    }
    const auto fromFallback = co_await parts.fallback->profile(dataType, cancel);
    co_return fromFallback;
}

} // namespace olvane
