// Writing System Information documents as short outlines without identifiers.
#include "app/assistant/SystemInfoReader.h"

#include "app/probes/LiveDeviceFactsProbe.h"
#include "base/async/RunBlocking.h"
#include "base/json/JsonReader.h"
#include "base/text/Regex.h"
#include "base/text/TextUnits.h"
#include "base/text/Trim.h"

#include <QHash>

#include <algorithm>
#include <cstdio>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;

// Writes one System Information section, read as JSON, as an indented outline with identifying
// keys left out. summary() fetches the document, and for hardware also the product name, and
// summaryOfDocument() parses it and unwraps the section's data. outline() and objectOutline() then
// call each other down the tree, with label(), cleanedValue() and byteText() shaping the words.
// Bluetooth data first passes through pairedDevicesByKind(), which puts kinds in place of the
// names of unconnected devices. joinedWithinLimit() finally cuts the text between lines.
struct SectionInfo
{
    SystemInfoSection section;
    // The word used in messages and accepted by systemInfoSectionFromString().
    const char16_t* name;
    // What summary() passes to the profile source to ask for this section.
    const char16_t* dataType;
};

// Each section needs a row here, because info() uses the row it finds without checking that there
// is one. The row order is also the order of allSystemInfoSections().
constexpr SectionInfo kSections[] = {
    {SystemInfoSection::displays, u"displays", u"SPDisplaysDataType"},
    {SystemInfoSection::hardware, u"hardware", u"SPHardwareDataType"},
    {SystemInfoSection::storage, u"storage", u"SPStorageDataType"},
    {SystemInfoSection::usb, u"usb", u"SPUSBDataType"},
    {SystemInfoSection::bluetooth, u"bluetooth", u"SPBluetoothDataType"},
    {SystemInfoSection::power, u"power", u"SPPowerDataType"},
    {SystemInfoSection::printers, u"printers", u"SPPrintersDataType"},
    {SystemInfoSection::software, u"software", u"SPSoftwareDataType"},
    {SystemInfoSection::audio, u"audio", u"SPAudioDataType"},
};

const SectionInfo& info(SystemInfoSection section)
{
    return *std::find_if(std::begin(kSections), std::end(kSections),
                         [section](const SectionInfo& s) { return s.section == section; });
}

/// Keys whose values identify the machine or its parts, or say nothing to a person.
const Regex& skippedKeyPattern()
{
    // Parts without an anchor match anywhere in the key, those with $ only at its end. So
    // serial_number and device_address are skipped, while address_type is kept.
    static const Regex pattern(
        u"serial|uuid|_id$|-id$|displayid|vendorid|productid|vendor-id|product-id|week|year|"
        u"bsd_name|service_order$|address$|_mac|mtlgpu|metal|supportedservices|firmware|chipset|"
        u"transport|services$|^uri$|printerpdes|ppd|model_number"_s,
        Regex::Option::CaseInsensitive);
    return pattern;
}

// Looked up by the exact key before the general rule in label(), which would turn spdisplays_ndrvs
// into "ndrvs" and device_not_connected into a bare "not connected".
const QHash<QString, QString>& keyLabels()
{
    static const QHash<QString, QString> labels = {
        {u"spdisplays_ndrvs"_s, u"displays connected"_s},
        {u"device_connected"_s, u"connected now"_s},
        {u"device_not_connected"_s, u"not connected right now (only paired)"_s},
        {u"sppower_battery_health_info"_s, u"battery health"_s},
        {u"sppower_battery_charge_info"_s, u"battery charge"_s},
    };
    return labels;
}

bool isSkipped(const QString& key)
{
    const auto found = skippedKeyPattern().find(key);
    // A key the pattern cannot decide on is left out rather than risk an identifier.
    return !found || found->has_value();
}

// Drops everything up to the end of the match, not just the match itself. Both callers anchor
// their pattern at the start, so for them this removes a prefix. Text without a match, or a search
// that fails, comes back unchanged.
QString removingFirstMatch(const QString& text, const Regex& pattern)
{
    const auto found = pattern.find(text);
    if (!found || !found->has_value()) {
        return text;
    }
    return text.mid((*found)->end());
}

// Takes off the technical prefix and turns underscores into spaces: spdisplays_supported becomes
// "supported". The prefix must go first, since the pattern needs its underscore.
QString cleanedValue(const QString& value)
{
    static const Regex prefix(u"^(?:sp[a-z]+_|attrib_)"_s);
    return trimmedSpacesAndTabs(removingFirstMatch(value, prefix).replace(u'_', u' '));
}

QString label(const QString& key)
{
    const auto own = keyLabels().constFind(key);
    if (own != keyLabels().constEnd()) {
        return *own;
    }
    static const Regex prefix(u"^(?:sp[a-z]+|device|controller)_"_s);
    qsizetype start = 0;
    qsizetype end = key.size();
    // Outer underscores go before the prefix, which is matched only at the very start:
    // _spdisplays_resolution becomes spdisplays_resolution and then "resolution".
    while (start < end && key[start] == u'_') {
        ++start;
    }
    while (end > start && key[end - 1] == u'_') {
        --end;
    }
    return removingFirstMatch(key.mid(start, end - start), prefix).replace(u'_', u' ');
}

QString indent(int depth)
{
    return QString(qsizetype(depth) * 2, u' ');
}

/// The plain textual form of a single value; null has none.
QString printed(const Json& value)
{
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? u"true"_s : u"false"_s;
    }
    // Must come before is_number(), which is also true for floats. A float of 5.0 is dumped as
    // "5.0" and written as "5".
    if (value.is_number_float()) {
        QString text = QString::fromStdString(value.dump());
        if (text.endsWith(u".0"_s)) {
            text.chop(2);
        }
        return text;
    }
    if (value.is_number()) {
        return QString::fromStdString(value.dump());
    }
    // Null ends up here, as would an object or array. Callers treat the empty text as nothing to
    // write.
    return {};
}

// An empty array passes too, since all_of() is true for an empty range.
bool isObjectArray(const Json& value)
{
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_object(); });
}

// The parsed JSON keeps the document's own key order; sorting makes the outline independent of it.
QStringList sortedKeys(const Json& object)
{
    QStringList keys;
    for (const auto& [key, value] : object.items()) {
        keys.append(QString::fromStdString(key));
    }
    std::sort(keys.begin(), keys.end(),
              [](const QString& a, const QString& b) { return scalarLess(a, b); });
    return keys;
}

// Writes a named object as its name with the entries one level deeper, and an unnamed one with its
// entries at the given depth. An unnamed object with a single object member is collapsed at the
// end.
QStringList objectOutline(const Json& object, int depth)
{
    QStringList lines;
    const auto name = object.find("_name");
    const bool hasName = name != object.end();
    int entryDepth = depth;
    // A _name that is not a string gives no heading line, yet it still counts as a name and so
    // rules out the collapse below.
    if (hasName && name->is_string()) {
        lines.append(indent(depth) +
                     cleanedValue(QString::fromStdString(name->get<std::string>())));
        entryDepth = depth + 1;
    }
    for (const auto& key : sortedKeys(object)) {
        if (key == u"_name" || isSkipped(key)) {
            continue;
        }
        const Json& value = object.at(key.toStdString());
        if (value.is_object() || value.is_array()) {
            const auto nested = SystemInfoReader::outline(value, entryDepth + 1);
            // The heading is written only when something stands under it, so a container whose
            // contents are all skipped leaves no bare label.
            if (!nested.isEmpty()) {
                lines.append(indent(entryDepth) + label(key) + u":"_s);
                lines += nested;
            }
            continue;
        }
        std::optional<QString> text;
        // For size_in_bytes with 494384795648, byteText() gives "494.4 GB" and the label loses its
        // unit, so the line reads "size: 494.4 GB".
        if (key.toLower().contains(u"bytes"_s)) {
            text = SystemInfoReader::byteText(value);
        }
        if (!text) {
            text = cleanedValue(printed(value));
        }
        if (text->isEmpty()) {
            continue;
        }
        lines.append(indent(entryDepth) + label(key).remove(u" in bytes"_s) + u": "_s + *text);
    }
    if (hasName) {
        return lines;
    }
    // Here the single key is itself the content, such as a device name, so it is written as it
    // stands and not through label(). This also keeps {"Mouse": {}} as the line "Mouse", where the
    // loop above wrote nothing because the object is empty. pairedDevicesByKind() relies on this.
    if (object.size() == 1) {
        const auto only = object.begin();
        const QString key = QString::fromStdString(only.key());
        if (only.value().is_object() && !isSkipped(key)) {
            QStringList collapsed{indent(depth) + key};
            collapsed += SystemInfoReader::outline(only.value(), depth + 1);
            return collapsed;
        }
    }
    return lines;
}

/// The names that are keys of the objects of a controller's device list.
QStringList deviceNames(const Json& controller, const char* list)
{
    // A missing or oddly shaped list gives no names, so bluetoothSummary() counts it as 0.
    QStringList names;
    const auto devices = controller.find(list);
    if (devices == controller.end() || !isObjectArray(*devices)) {
        return names;
    }
    for (const auto& device : *devices) {
        for (const auto& [name, properties] : device.items()) {
            names.append(QString::fromStdString(name));
        }
    }
    return names;
}

/// A decimal number written out whole: digits, an optional fraction and exponent, a sign first.
std::optional<double> decimalNumber(const QString& text)
{
    static const Regex pattern(u"[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?"_s);
    const auto whole = pattern.matches(text);
    if (!whole || !*whole) {
        return std::nullopt;
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    // A number too large for a double clears ok and gives nothing.
    return ok ? std::optional<double>(value) : std::nullopt;
}

} // namespace

QString toString(SystemInfoSection section)
{
    return QString::fromUtf16(info(section).name);
}

// The comparison is exact, so "usb" is found and "USB" is not.
std::optional<SystemInfoSection> systemInfoSectionFromString(const QString& raw)
{
    for (const auto& s : kSections) {
        if (raw == QStringView(s.name)) {
            return s.section;
        }
    }
    return std::nullopt;
}

const QList<SystemInfoSection>& allSystemInfoSections()
{
    static const QList<SystemInfoSection> all = [] {
        QList<SystemInfoSection> sections;
        for (const auto& s : kSections) {
            sections.append(s.section);
        }
        return sections;
    }();
    return all;
}

QString dataType(SystemInfoSection section)
{
    return QString::fromUtf16(info(section).dataType);
}

QCoro::Task<QString> SystemInfoReader::summary(SystemInfoSection section,
                                               std::shared_ptr<SystemProfileSource> source,
                                               CancellationToken cancel)
{
    const auto document = co_await source->profile(dataType(section), cancel);
    std::optional<QString> marketingName;
    // Only hardware asks for the product name. That read goes through runBlocking() and starts
    // after the document has arrived.
    if (section == SystemInfoSection::hardware) {
        auto readName = [] { return LiveDeviceFactsProbe::productName(); };
        marketingName = co_await runBlocking(std::move(readName));
    }
    co_return summaryOfDocument(section, document, marketingName);
}

QString SystemInfoReader::summaryOfDocument(SystemInfoSection section,
                                            const std::optional<QByteArray>& document,
                                            const std::optional<QString>& marketingName)
{
    const QString couldNotRead = u"Couldn't read "_s + toString(section) + u"."_s;
    if (!document) {
        return couldNotRead;
    }
    const auto parsed = parseOrderedJson(*document);
    // Valid JSON that is a bare value, such as 42 or null, counts as unreadable as well.
    if (!parsed || !(parsed->is_object() || parsed->is_array())) {
        return couldNotRead;
    }
    // The section's data sits under one outer key, as in {"SPUSBDataType": [...]}, so the first
    // member's value is taken. First means first in the document, which holds because the parse
    // keeps key order. An array, or an empty object, is used as it is.
    const Json data = parsed->is_object() && !parsed->empty() ? parsed->begin().value() : *parsed;
    QStringList lines = section == SystemInfoSection::bluetooth
                            ? outline(pairedDevicesByKind(data), 0)
                            : outline(data, 0);
    if (section == SystemInfoSection::hardware && marketingName) {
        lines.prepend(u"Marketing name: "_s + *marketingName);
    } else if (section == SystemInfoSection::bluetooth) {
        lines.prepend(bluetoothSummary(data));
    }
    // Bluetooth cannot get here with no lines, because its summary line is always put in front;
    // the same goes for hardware with a marketing name.
    if (lines.isEmpty()) {
        return u"Nothing reported for "_s + toString(section) + u"."_s;
    }
    return joinedWithinLimit(lines);
}

// An array adds no level of its own, so its elements stand at the depth of the array. A single
// value becomes one line, or none when its cleaned text is empty.
QStringList SystemInfoReader::outline(const nlohmann::ordered_json& value, int depth)
{
    if (value.is_array()) {
        QStringList lines;
        for (const auto& element : value) {
            lines += outline(element, depth);
        }
        return lines;
    }
    if (value.is_object()) {
        return objectOutline(value, depth);
    }
    const QString text = cleanedValue(printed(value));
    if (text.isEmpty()) {
        return {};
    }
    return {indent(depth) + text};
}

nlohmann::ordered_json SystemInfoReader::pairedDevicesByKind(const nlohmann::ordered_json& data)
{
    if (!isObjectArray(data)) {
        return data;
    }
    // Works on a copy, so the caller's data keeps the device names.
    Json controllers = data;
    for (auto& controller : controllers) {
        const auto paired = controller.find("device_not_connected");
        // A controller without a usable list of unconnected devices stays as it was.
        if (paired == controller.end() || !isObjectArray(*paired)) {
            continue;
        }
        // Collected apart and put in place after the loop, which is still reading the old list.
        Json kinds = Json::array();
        for (const auto& device : *paired) {
            for (const auto& [name, properties] : device.items()) {
                // Used when the properties give no minor type as a string, so the device still
                // gets a line.
                std::string kind = "Device";
                if (properties.is_object()) {
                    const auto minorType = properties.find("device_minorType");
                    if (minorType != properties.end() && minorType->is_string()) {
                        kind = minorType->get<std::string>();
                    }
                }
                // {"Desk Mouse": {"device_minorType": "Mouse"}} becomes {"Mouse": {}}.
                // objectOutline() writes this shape as a single line with the kind, without the
                // name or the other properties.
                Json entry = Json::object();
                entry[kind] = Json::object();
                kinds.push_back(std::move(entry));
            }
        }
        *paired = std::move(kinds);
    }
    return controllers;
}

// Names the connected devices but only counts the others, in keeping with pairedDevicesByKind():
// "Summary: 1 connected now (Desk Mouse); 2 paired but not connected." Data of another shape gives
// 0 for both.
QString SystemInfoReader::bluetoothSummary(const nlohmann::ordered_json& data)
{
    QStringList connected;
    QStringList paired;
    if (isObjectArray(data)) {
        for (const auto& controller : data) {
            connected += deviceNames(controller, "device_connected");
            paired += deviceNames(controller, "device_not_connected");
        }
    }
    QString line = u"Summary: "_s + QString::number(connected.size()) + u" connected now"_s;
    if (!connected.isEmpty()) {
        line += u" ("_s + connected.join(u", "_s) + u")"_s;
    }
    return line + u"; "_s + QString::number(paired.size()) + u" paired but not connected."_s;
}

// Accepts numbers and numeric strings and uses decimal units: 1500000000 gives "1.5 GB" and
// 250000000 gives "250 MB".
std::optional<QString> SystemInfoReader::byteText(const nlohmann::ordered_json& value)
{
    std::optional<double> number;
    if (value.is_number()) {
        number = value.get<double>();
    } else {
        number = decimalNumber(printed(value));
    }
    // Below one million, or without a number, there is no size text and objectOutline() prints the
    // value plainly.
    if (!number || *number < 1'000'000) {
        return std::nullopt;
    }
    char buffer[64];
    if (*number >= 1'000'000'000) {
        std::snprintf(buffer, sizeof buffer, "%.1f GB", *number / 1'000'000'000);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.0f MB", *number / 1'000'000);
    }
    return QString::fromLatin1(buffer);
}

QString SystemInfoReader::joinedWithinLimit(const QStringList& lines)
{
    QString text;
    qsizetype length = 0;
    for (const auto& line : lines) {
        const qsizetype lineLength = graphemeCount(line);
        // The 1 stands for the line break. With a limit of 100 and 95 already counted, a line of 4
        // still fits and a line of 5 does not. The first line that fails ends the text, and the
        // notice is added on top of the counted length.
        if (length + lineLength + 1 > maxCharacters) {
            return text + moreLeftOut;
        }
        text += line + u'\n';
        length += lineLength + 1;
    }
    // Each line was added with a break after it, so the last one has to come off when everything
    // fitted. Breaks at the start are removed as well.
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text[start] == u'\n') {
        ++start;
    }
    while (end > start && text[end - 1] == u'\n') {
        --end;
    }
    return text.mid(start, end - start);
}

} // namespace olvane
