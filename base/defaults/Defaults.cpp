// Defaults: the typed preferences store, in memory or in a JSON file.
#include "base/defaults/Defaults.h"

#include "base/dates/Dates.h"
#include "base/files/Files.h"
#include "base/json/JsonReader.h"
#include "base/log/Logger.h"

#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

using namespace Qt::StringLiterals;
using nlohmann::json;

namespace olvane {

namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;
// The limit handed to readFileCapped(): 16 * 1024 * 1024 = 16,777,216 bytes.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

const Logger& logger()
{
    // Built on first use; C++ makes that initialisation safe when several threads arrive together.
    static const Logger instance(u"net.olvane"_s, u"defaults"_s);
    return instance;
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

QString fromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

// JSON has no NaN or infinity; they are kept as these strings so no value is lost.
json doubleToJson(double value)
{
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    return value;
}

// The inverse of doubleToJson(): a number, or exactly one of its three strings. A whole number
// such as 3 is accepted and read as 3.0.
std::optional<double> doubleFromJson(const json& value)
{
    if (value.is_number()) {
        return value.get<double>();
    }
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text == "nan") {
            return std::numeric_limits<double>::quiet_NaN();
        }
        if (text == "inf") {
            return std::numeric_limits<double>::infinity();
        }
        if (text == "-inf") {
            return -std::numeric_limits<double>::infinity();
        }
    }
    return std::nullopt;
}

// Writes the type name next to the value, because JSON alone could not tell an int from a whole
// double, or data and a string apart. The names must match those in entryFromJson(), or files
// already saved stop loading.
json entryToJson(const Defaults::Value& value)
{
    return std::visit(
        [](const auto& v) -> json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return {{"type", "bool"}, {"value", v}};
            } else if constexpr (std::is_same_v<T, qint64>) {
                return {{"type", "int"}, {"value", static_cast<std::int64_t>(v)}};
            } else if constexpr (std::is_same_v<T, double>) {
                return {{"type", "double"}, {"value", doubleToJson(v)}};
            } else if constexpr (std::is_same_v<T, QString>) {
                return {{"type", "string"}, {"value", utf8(v)}};
            } else if constexpr (std::is_same_v<T, QByteArray>) {
                // JSON strings hold text, so arbitrary bytes are stored as base64.
                return {{"type", "data"}, {"value", v.toBase64().toStdString()}};
            } else {
                // The last alternative left is QDateTime. The number is finite because setDate()
                // refuses invalid dates and entryFromJson() rejects them on load.
                return {{"type", "date"}, {"value", secondsSince2001(v)}};
            }
        },
        value);
}

// Strict inverse of entryToJson(): exactly the two members "type" and "value", with a value that
// fits the type. Anything else gives nullopt, which makes parseFile() reject the whole file.
std::optional<Defaults::Value> entryFromJson(const json& entry)
{
    if (!entry.is_object() || entry.size() != 2) {
        return std::nullopt;
    }
    const auto typeIt = entry.find("type");
    const auto valueIt = entry.find("value");
    if (typeIt == entry.end() || valueIt == entry.end() || !typeIt->is_string()) {
        return std::nullopt;
    }
    const auto& type = typeIt->get_ref<const std::string&>();
    const json& value = *valueIt;
    if (type == "bool" && value.is_boolean()) {
        return value.get<bool>();
    }
    if (type == "int") {
        if (const std::optional<qint64> number = wholeNumber(value)) {
            return *number;
        }
        return std::nullopt;
    }
    if (type == "double") {
        if (const auto number = doubleFromJson(value)) {
            return *number;
        }
        return std::nullopt;
    }
    if (type == "string" && value.is_string()) {
        return fromUtf8(value.get_ref<const std::string&>());
    }
    if (type == "data" && value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // fromRawData() wraps the parser's string without copying it, so it is valid only while
        // `entry` lives. A character outside the base64 alphabet aborts the decoding instead of
        // being skipped.
        auto decoded = QByteArray::fromBase64Encoding(
            QByteArray::fromRawData(text.data(), qsizetype(text.size())),
            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            return std::nullopt;
        }
        // Copy: the decoded bytes must not refer to the parser's string.
        return QByteArray(decoded.decoded.constData(), decoded.decoded.size());
    }
    if (type == "date" && value.is_number()) {
        // A number too large for a date comes back invalid and is rejected like a wrong type.
        const QDateTime date = fromSecondsSince2001(value.get<double>());
        if (!date.isValid()) {
            return std::nullopt;
        }
        return date;
    }
    return std::nullopt;
}

// All or nothing: one bad entry fails the file. Keeping only the readable entries would lose the
// others for good at the next save, which writes the whole map.
std::optional<std::map<QString, Defaults::Value>> parseFile(const QByteArray& bytes)
{
    const auto parsed = parseJson(bytes);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    const json& document = *parsed;
    std::map<QString, Defaults::Value> values;
    for (const auto& [key, entry] : document.items()) {
        auto value = entryFromJson(entry);
        if (!value) {
            return std::nullopt;
        }
        values.insert_or_assign(fromUtf8(key), std::move(*value));
    }
    return values;
}

QByteArray serialize(const std::map<QString, Defaults::Value>& values)
{
    json document = json::object();
    for (const auto& [key, value] : values) {
        document[utf8(key)] = entryToJson(value);
    }
    // Indented by two spaces. The `replace` handler substitutes invalid UTF-8, where the default
    // handler would throw.
    const std::string text = document.dump(2, ' ', false, json::error_handler_t::replace) + '\n';
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

Defaults::Defaults(QString path)
    : m_path(std::move(path))
{}

// load() is not called here, so m_persist stays false and save() returns before it touches the
// empty path.
std::shared_ptr<Defaults> Defaults::inMemory()
{
    return std::shared_ptr<Defaults>(new Defaults(QString()));
}

// load() fills m_values without taking m_mutex; that is sound because no other thread can have the
// store before this function returns it.
std::shared_ptr<Defaults> Defaults::file(QString path)
{
    std::shared_ptr<Defaults> defaults(new Defaults(std::move(path)));
    defaults->load();
    return defaults;
}

// Ends in one of three states: loaded, empty and saving, or empty and not saving. m_persist is set
// only once a later save can no longer overwrite unread content.
void Defaults::load()
{
    const QFileInfo info(m_path);
    const QString name = info.fileName();
    // The user's own folders may be reached through links (a moved home); only the store file
    // itself must not be one.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString path = folder.isEmpty() ? m_path : folder + u'/' + name;
    auto bytes = readFileCapped(path, kMaxFileSize, true);
    // A missing file is the normal first run, not damage: start empty, and let the first change
    // create the file.
    if (!bytes && bytes.error().code == FileError::kNotFound) {
        m_persist = true;
        return;
    }
    // Stays empty both when the read failed and when the content did not parse; `bytes` tells the
    // two apart for the log message below.
    std::optional<std::map<QString, Value>> values;
    if (bytes) {
        values = parseFile(*bytes);
    }
    if (values) {
        m_values = std::move(*values);
        m_persist = true;
        return;
    }

    const QString reason = bytes ? u"not a valid preferences file"_s : bytes.error().message;
    // Renaming the file keeps its content for recovery and frees the path for new saves.
    const auto moved = moveAside(m_path, u"bad"_s);
    if (moved) {
        logger().error("Preferences file %1 was unreadable (%2); moved aside, starting empty",
                       pub(name), pub(reason));
        m_persist = true;
        return;
    }
    // Saving now would overwrite the only copy of the bad file; keep changes in memory instead.
    logger().error("Preferences file %1 was unreadable (%2) and could not be moved aside (%3); "
                   "changes will not be saved",
                   pub(name), pub(reason), pub(moved.error().message));
}

// Copies the value out while the lock is held, so the caller never refers into the map. get_if
// matches the exact alternative: a key stored as qint64 gives nullopt when asked for as double.
template <typename T>
std::optional<T> Defaults::get(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_values.find(key);
    if (it == m_values.end()) {
        return std::nullopt;
    }
    if (const T* value = std::get_if<T>(&it->second)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<bool> Defaults::boolValue(const QString& key) const
{
    return get<bool>(key);
}

std::optional<qint64> Defaults::intValue(const QString& key) const
{
    return get<qint64>(key);
}

std::optional<double> Defaults::doubleValue(const QString& key) const
{
    return get<double>(key);
}

std::optional<QString> Defaults::stringValue(const QString& key) const
{
    return get<QString>(key);
}

std::optional<QByteArray> Defaults::dataValue(const QString& key) const
{
    return get<QByteArray>(key);
}

std::optional<QDateTime> Defaults::dateValue(const QString& key) const
{
    return get<QDateTime>(key);
}

// The parameter type of each setter picks the variant alternative, and with it the type name in
// the file and the getter that can read the key back.
void Defaults::setBool(const QString& key, bool value)
{
    set(key, value);
}

void Defaults::setInt(const QString& key, qint64 value)
{
    set(key, value);
}

void Defaults::setDouble(const QString& key, double value)
{
    set(key, value);
}

void Defaults::setString(const QString& key, const QString& value)
{
    set(key, value);
}

void Defaults::setData(const QString& key, const QByteArray& value)
{
    set(key, value);
}

void Defaults::setDate(const QString& key, const QDateTime& value)
{
    if (!value.isValid()) {
        logger().error("Not storing an invalid date for key %1", pub(key));
        return;
    }
    set(key, value.toUTC());
}

void Defaults::remove(const QString& key)
{
    std::unique_lock lock(m_mutex);
    // An absent key changes nothing, so no file write follows.
    if (m_values.erase(key) == 0) {
        return;
    }
    save(std::move(lock));
}

bool Defaults::contains(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

// Replaces any earlier value of the key, even one of another type. The lock is handed on to
// save(), so the snapshot taken there contains exactly this change and those before it.
void Defaults::set(const QString& key, Value value)
{
    std::unique_lock lock(m_mutex);
    m_values.insert_or_assign(key, std::move(value));
    save(std::move(lock));
}

// Takes ownership of the held m_mutex so it can release it before the slow file work. Number and
// snapshot are taken under that one lock, so a higher generation always means newer content.
void Defaults::save(std::unique_lock<std::mutex> lock)
{
    if (!m_persist) {
        return;
    }
    const quint64 generation = ++m_generation;
    const QByteArray bytes = serialize(m_values);
    lock.unlock();

    std::lock_guard writeLock(m_writeMutex);
    // Threads may reach this point out of order. If snapshot 6 gets here before snapshot 5, the
    // thread with 5 finds 5 <= 6 and leaves, because 6 already includes its change.
    if (generation <= m_writtenGeneration) {
        return;
    }
    // Recorded before the write, so an older snapshot cannot replace this one even if writing
    // fails. The next change serializes the whole map again and so carries this one too.
    m_writtenGeneration = generation;
    const QString name = QFileInfo(m_path).fileName();
    const auto folder = makeDirectory(QFileInfo(m_path).path(), kFolderMode);
    if (!folder) {
        logger().error("Could not create the folder for preferences file %1: %2", pub(name),
                       pub(folder.error().message));
        return;
    }
    const auto written = writeFileAtomically(m_path, bytes, kFileMode);
    if (!written) {
        logger().error("Could not save preferences file %1: %2", pub(name),
                       pub(written.error().message));
    }
}

} // namespace olvane
