// Management-tool signatures: names, JSON forms, the lossy list decoding and its validation.
#include "shared/signatures/ManagementSignature.h"

#include "base/core/EnumNames.h"
#include "base/json/JsonReader.h"
#include "base/text/WholePattern.h"
#include "shared/signatures/BuiltInSignatures.h"
#include "shared/signatures/LevelPaths.h"

#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// The position of a name is the only link to its enumerator, for writing and for reading, so these
// arrays must stay in step with the enums' order. Reordering one side alone would silently give
// values another name; the names themselves are the JSON spelling, so a changed name no longer
// decodes older documents.
constexpr std::array<const char16_t*, 5> kCategoryNames = {u"mdm", u"rmm", u"remote_access",
                                                           u"security", u"backup"};
constexpr std::array<const char16_t*, 2> kConfidenceNames = {u"confirmed", u"unconfirmed"};
constexpr std::array<const char16_t*, 3> kFormatNames = {u"plist", u"json", u"keyValue"};
// These names also decide how evidence sorts, because the comparison operators below compare the
// text and not the enum values.
constexpr std::array<const char16_t*, 4> kEvidenceNames = {u"app", u"path", u"launchd",
                                                           u"mdm_host"};

// An id has 1 to 64 characters, all lower case, and starts with a letter or digit: "workspace.one"
// and "n-able" fit, while "Kandji" or ".level" do not.
const WholePattern idPattern(u"[a-z0-9][a-z0-9._-]{0,63}");
const WholePattern bundleIdPattern(u"[A-Za-z0-9][A-Za-z0-9._-]*");
// One star may end a label and can stand nowhere else, so "com.jamfsoftware.*" and
// "screenconnect-*" fit. A bare "*" does not, since the first character must be a letter or digit;
// that keeps a signature from claiming every label.
const WholePattern launchdLabelPattern(u"[A-Za-z0-9][A-Za-z0-9._-]*\\*?");
// Here the wildcard leads instead of trailing: "*.jamfcloud.com" and a plain host both fit, but
// "*jamfcloud.com" does not. Upper-case letters are refused.
const WholePattern mdmHostPattern(u"(\\*\\.)?[a-z0-9][a-z0-9.-]*");
// Debian's rule for package names.
const WholePattern packagePattern(u"[a-z0-9][a-z0-9+.-]+");
// Besides an optional star at the end, "@" is allowed for systemd template instances, as in
// "tigervncserver@*".
const WholePattern unitPattern(u"[A-Za-z0-9][A-Za-z0-9@._:-]*\\*?");

// An empty list passes, so a signature may leave out any kind of clue without being dropped.
bool allMatch(const QStringList& values, const WholePattern& pattern)
{
    return std::all_of(values.begin(), values.end(),
                       [&pattern](const QString& value) { return pattern.matches(value); });
}

// An absent server source is valid. A present one needs an acceptable path and a non-empty key,
// because the key names the entry to look up in that file.
bool isValidServer(const std::optional<ManagementSignature::ServerSource>& server)
{
    return !server ||
           (ManagementSignatureList::isValidPath(server->file) && !server->key.isEmpty());
}

bool isKeepableLinux(const ManagementSignature::Linux& part)
{
    return std::all_of(part.paths.begin(), part.paths.end(),
                       ManagementSignatureList::isValidPath) &&
           allMatch(part.packages, packagePattern) && allMatch(part.units, unitPattern) &&
           isValidServer(part.server);
}

// Decides whether a decoded signature enters a loaded list. Decoding has only checked the JSON
// types and enum names; the content of ids, paths and patterns is checked here. It is all or
// nothing: one bad path or label drops the whole signature, including its part for the other
// system.
bool isKeepable(const ManagementSignature& signature)
{
    if (!idPattern.matches(signature.id) || signature.name.isEmpty()) {
        return false;
    }
    if (signature.linux && !isKeepableLinux(*signature.linux)) {
        return false;
    }
    // Neither system part is required. An entry such as "google.endpoint", which has only its
    // names and category, is kept.
    if (!signature.mac) {
        return true;
    }
    const auto& mac = *signature.mac;
    if (!std::all_of(mac.paths.begin(), mac.paths.end(), ManagementSignatureList::isValidPath) ||
        !allMatch(mac.bundleIds, bundleIdPattern) ||
        !allMatch(mac.launchdLabels, launchdLabelPattern) ||
        !allMatch(mac.mdmHosts, mdmHostPattern)) {
        return false;
    }
    if (mac.server) {
        return ManagementSignatureList::isValidPath(mac.server->file) && !mac.server->key.isEmpty();
    }
    return true;
}

// Reads a string and turns it into an enumerator by its place in `names`. A string that is not in
// the array is reported as a type error carrying the key's path, so a category this program does
// not know makes the enclosing object fail rather than fall back to a default.
template <typename E, std::size_t N>
Result<E> requiredName(const JsonObjectReader& object, std::string_view key,
                       const std::array<const char16_t*, N>& names)
{
    const auto raw = object.requiredString(key);
    if (!raw) {
        return raw.error();
    }
    const auto value = enumFromName<E>(names, *raw);
    if (!value) {
        return Error{kJsonTypeError.toString(), object.pathOf(key) + u": unknown value"_s};
    }
    return *value;
}

// Two layers are unpacked here: the outer result tells whether reading worked, the inner optional
// whether the key was there. A missing key becomes an empty list, while a value of the wrong type
// stays an error.
Result<QStringList> optionalStrings(const JsonObjectReader& object, std::string_view key)
{
    const auto array = object.optionalArray(key);
    if (!array) {
        return array.error();
    }
    if (!*array) {
        return QStringList();
    }
    return (*array)->strings();
}

// The server object may be missing, which is a success holding nothing. Once it is there, file,
// format and key are all required, and a fault in any of them fails the signature that contains
// it.
Result<std::optional<ManagementSignature::ServerSource>> serverFrom(const JsonObjectReader& object)
{
    const auto server = object.optionalObject("server");
    if (!server) {
        return server.error();
    }
    if (!*server) {
        return std::optional<ManagementSignature::ServerSource>();
    }
    ManagementSignature::ServerSource source;
    OLVANE_TAKE(source.file, (*server)->requiredString("file"));
    OLVANE_TAKE(source.format, requiredName<ManagementSignature::ServerSource::Format>(
                                   **server, "format", kFormatNames));
    OLVANE_TAKE(source.key, (*server)->requiredString("key"));
    return std::optional<ManagementSignature::ServerSource>(std::move(source));
}

Result<ManagementSignature::Mac> macFrom(const JsonObjectReader& object)
{
    ManagementSignature::Mac mac;
    OLVANE_TAKE(mac.bundleIds, optionalStrings(object, "bundleIds"));
    OLVANE_TAKE(mac.paths, optionalStrings(object, "paths"));
    OLVANE_TAKE(mac.launchdLabels, optionalStrings(object, "launchdLabels"));
    OLVANE_TAKE(mac.mdmHosts, optionalStrings(object, "mdmHosts"));
    OLVANE_TAKE(mac.server, serverFrom(object));
    return mac;
}

Result<ManagementSignature::Linux> linuxFrom(const JsonObjectReader& object)
{
    ManagementSignature::Linux part;
    OLVANE_TAKE(part.packages, optionalStrings(object, "packages"));
    OLVANE_TAKE(part.paths, optionalStrings(object, "paths"));
    OLVANE_TAKE(part.units, optionalStrings(object, "units"));
    OLVANE_TAKE(part.server, serverFrom(object));
    return part;
}

nlohmann::json stringArray(const QStringList& strings)
{
    // Starting from an explicit array makes an empty list come out as [] and not as null, which a
    // default-constructed JSON value would be.
    auto array = nlohmann::json::array();
    for (const auto& text : strings) {
        array.push_back(text.toStdString());
    }
    return array;
}

nlohmann::json serverJson(const ManagementSignature::ServerSource& server)
{
    // Each inner pair begins with a string, which is what makes nlohmann build an object here and
    // not an array of arrays.
    return {{"file", server.file.toStdString()},
            {"format", toString(server.format).toStdString()},
            {"key", server.key.toStdString()}};
}

// Of the keys of a tool match, only this one has two words and so differs between the styles.
// Writer and reader both ask here, so they agree as long as they are given the same style.
const char* serverHostKey(JsonKeyStyle style)
{
    return style == JsonKeyStyle::snakeCase ? "server_host" : "serverHost";
}

} // namespace

// Orders evidence by its JSON name, not by declaration: app, launchd, mdm_host, path. So launchd
// sorts before path although kEvidenceNames lists path first. The other three operators are
// derived from this one and cannot disagree with it.
bool operator<(ManagementToolMatch::Evidence a, ManagementToolMatch::Evidence b)
{
    return toString(a) < toString(b);
}

bool operator<=(ManagementToolMatch::Evidence a, ManagementToolMatch::Evidence b)
{
    return !(b < a);
}

bool operator>(ManagementToolMatch::Evidence a, ManagementToolMatch::Evidence b)
{
    return b < a;
}

bool operator>=(ManagementToolMatch::Evidence a, ManagementToolMatch::Evidence b)
{
    return !(a < b);
}

QString toString(ManagementSignature::Category category)
{
    return enumName(kCategoryNames, category);
}

std::optional<ManagementSignature::Category> managementCategoryFromString(QStringView raw)
{
    return enumFromName<ManagementSignature::Category>(kCategoryNames, raw);
}

QString toString(ManagementSignature::Confidence confidence)
{
    return enumName(kConfidenceNames, confidence);
}

std::optional<ManagementSignature::Confidence> managementConfidenceFromString(QStringView raw)
{
    return enumFromName<ManagementSignature::Confidence>(kConfidenceNames, raw);
}

QString toString(ManagementSignature::ServerSource::Format format)
{
    return enumName(kFormatNames, format);
}

std::optional<ManagementSignature::ServerSource::Format>
serverSourceFormatFromString(QStringView raw)
{
    return enumFromName<ManagementSignature::ServerSource::Format>(kFormatNames, raw);
}

QString toString(ManagementToolMatch::Evidence evidence)
{
    return enumName(kEvidenceNames, evidence);
}

std::optional<ManagementToolMatch::Evidence> toolEvidenceFromString(QStringView raw)
{
    return enumFromName<ManagementToolMatch::Evidence>(kEvidenceNames, raw);
}

// Lists are written even when empty, whereas notes, the system parts and their servers are left
// out when absent. A system part that exists but has only empty lists therefore still reads back
// as present.
nlohmann::json toJson(const ManagementSignature& signature)
{
    nlohmann::json json = {{"id", signature.id.toStdString()},
                           {"name", signature.name.toStdString()},
                           {"category", toString(signature.category).toStdString()},
                           {"confidence", toString(signature.confidence).toStdString()}};
    if (signature.notes) {
        json["notes"] = signature.notes->toStdString();
    }
    if (const auto& mac = signature.mac) {
        nlohmann::json macJson = {{"bundleIds", stringArray(mac->bundleIds)},
                                  {"paths", stringArray(mac->paths)},
                                  {"launchdLabels", stringArray(mac->launchdLabels)},
                                  {"mdmHosts", stringArray(mac->mdmHosts)}};
        if (const auto& server = mac->server) {
            macJson["server"] = serverJson(*server);
        }
        json["mac"] = std::move(macJson);
    }
    if (const auto& part = signature.linux) {
        nlohmann::json linuxJson = {{"packages", stringArray(part->packages)},
                                    {"paths", stringArray(part->paths)},
                                    {"units", stringArray(part->units)}};
        if (const auto& server = part->server) {
            linuxJson["server"] = serverJson(*server);
        }
        json["linux"] = std::move(linuxJson);
    }
    return json;
}

// Stops at the first field that does not decode and returns its error. It checks the form only; a
// relative path or an odd id gets through here and is refused later by isKeepable when the list is
// loaded.
Result<ManagementSignature> managementSignatureFromJson(const nlohmann::json& json)
{
    const auto object = JsonObjectReader::from(json);
    if (!object) {
        return object.error();
    }
    ManagementSignature signature;
    OLVANE_TAKE(signature.id, object->requiredString("id"));
    OLVANE_TAKE(signature.name, object->requiredString("name"));
    OLVANE_TAKE(signature.category,
                requiredName<ManagementSignature::Category>(*object, "category", kCategoryNames));
    OLVANE_TAKE(signature.confidence, requiredName<ManagementSignature::Confidence>(
                                          *object, "confidence", kConfidenceNames));
    OLVANE_TAKE(signature.notes, object->optionalString("notes"));
    const auto mac = object->optionalObject("mac");
    if (!mac) {
        return mac.error();
    }
    // An absent part leaves signature.mac unset, which isKeepable tells apart from a part with
    // empty lists.
    if (*mac) {
        OLVANE_TAKE(signature.mac, macFrom(**mac));
    }
    const auto part = object->optionalObject("linux");
    if (!part) {
        return part.error();
    }
    if (*part) {
        OLVANE_TAKE(signature.linux, linuxFrom(**part));
    }
    return signature;
}

nlohmann::json toJson(const ManagementSignatureList& list)
{
    auto signatures = nlohmann::json::array();
    for (const auto& signature : list.signatures) {
        signatures.push_back(toJson(signature));
    }
    return {{"schemaVersion", list.schemaVersion},
            {"version", list.version},
            {"signatures", std::move(signatures)}};
}

// Strict about the frame and lenient about the entries: a missing version or signatures array
// fails the whole document, but a faulty entry is skipped without a trace in the result.
// Duplicates and invalid content are still in the list returned; load removes those.
Result<ManagementSignatureList> managementSignatureListFromJson(const nlohmann::json& json)
{
    const auto object = JsonObjectReader::from(json);
    if (!object) {
        return object.error();
    }
    ManagementSignatureList list;
    OLVANE_TAKE(list.schemaVersion, object->requiredInt("schemaVersion"));
    OLVANE_TAKE(list.version, object->requiredInt("version"));
    const auto signatures = object->requiredArray("signatures");
    if (!signatures) {
        return signatures.error();
    }
    for (std::size_t i = 0; i < signatures->size(); ++i) {
        // One entry that does not decode costs only itself.
        auto signature = managementSignatureFromJson(signatures->at(i).json());
        if (signature) {
            list.signatures.append(std::move(signature).value());
        }
    }
    return list;
}

nlohmann::json toJson(const ManagementToolMatch& match, JsonKeyStyle style)
{
    auto evidence = nlohmann::json::array();
    for (const auto kind : match.evidence) {
        evidence.push_back(toString(kind).toStdString());
    }
    nlohmann::json json = {{"id", match.id.toStdString()},
                           {"name", match.name.toStdString()},
                           {"category", toString(match.category).toStdString()},
                           {"confidence", toString(match.confidence).toStdString()},
                           {"evidence", std::move(evidence)}};
    if (match.version) {
        json["version"] = match.version->toStdString();
    }
    if (match.serverHost) {
        json[serverHostKey(style)] = match.serverHost->toStdString();
    }
    return json;
}

// The style must be the one the match was written with. With the other one the host's key is not
// found, and since that field is optional the match decodes without a host and without an error.
Result<ManagementToolMatch> managementToolMatchFromJson(const nlohmann::json& json,
                                                        JsonKeyStyle style)
{
    const auto object = JsonObjectReader::from(json);
    if (!object) {
        return object.error();
    }
    ManagementToolMatch match;
    OLVANE_TAKE(match.id, object->requiredString("id"));
    OLVANE_TAKE(match.name, object->requiredString("name"));
    OLVANE_TAKE(match.category,
                requiredName<ManagementSignature::Category>(*object, "category", kCategoryNames));
    OLVANE_TAKE(match.confidence, requiredName<ManagementSignature::Confidence>(
                                      *object, "confidence", kConfidenceNames));
    OLVANE_TAKE(match.version, object->optionalString("version"));
    OLVANE_TAKE(match.serverHost, object->optionalString(serverHostKey(style)));
    const auto evidence = object->requiredArray("evidence");
    if (!evidence) {
        return evidence.error();
    }
    // Unlike the entries of a signature list, evidence is not decoded leniently: one unknown kind
    // fails the whole match.
    const auto kinds = evidence->map<ManagementToolMatch::Evidence>(
        [](const JsonValue& value) -> Result<ManagementToolMatch::Evidence> {
            const auto raw = value.asString();
            if (!raw) {
                return raw.error();
            }
            const auto kind = toolEvidenceFromString(*raw);
            if (!kind) {
                return value.error(kJsonTypeError, u"unknown evidence"_s);
            }
            return *kind;
        });
    if (!kinds) {
        return kinds.error();
    }
    match.evidence = QList<ManagementToolMatch::Evidence>(kinds->begin(), kinds->end());
    return match;
}

// The list is built on the first call and kept for the life of the program, so the reference stays
// valid and later calls do no parsing. C++ makes the initialization of a local static run once
// even when threads race for it. The built-in text passes through load and so has to meet the same
// rules as any other document.
const ManagementSignatureList& ManagementSignatureList::builtIn()
{
    static const ManagementSignatureList list = load(builtInDocument());
    return list;
}

// Returns the compiled-in text after adding the Linux part of Level, which that text leaves out,
// so that the paths have one source. The result is parsed and dumped again: it is compact and its
// keys are sorted, hence not byte for byte the constant.
QByteArray ManagementSignatureList::builtInDocument()
{
    // This overload of parse throws on malformed text, so an editing slip in the constant shows up
    // as an exception here and not as an empty list.
    nlohmann::json document = nlohmann::json::parse(kBuiltInSignaturesDocument);
    // Level's form here is wherever the agent's own Level service installs it.
    for (nlohmann::json& signature : document["signatures"]) {
        if (signature.value("id", std::string()) == "level") {
            // Assigning through the loop's reference changes the document in place and would
            // replace an existing "linux" part. The explicit array calls keep each single string a
            // one-element list, the form optionalStrings expects.
            signature["linux"] = {
                {"packages", nlohmann::json::array({LevelPaths::package.toStdString()})},
                {"paths", nlohmann::json::array({LevelPaths::app.toStdString()})},
                {"units", nlohmann::json::array({LevelPaths::unit.toStdString()})}};
        }
    }
    return QByteArray::fromStdString(document.dump());
}

// Goes from bytes to a usable list in three steps: parse, decode entry by entry, then keep what
// passes isKeepable. A document that fails in one of the first two steps gives a default list
// without signatures, so callers see no error and cannot tell it from a document with no usable
// entries.
ManagementSignatureList ManagementSignatureList::load(const QByteArray& document)
{
    const auto json = parseJson(document);
    if (!json) {
        return {};
    }
    const auto decoded = managementSignatureListFromJson(*json);
    if (!decoded) {
        return {};
    }
    ManagementSignatureList list;
    list.schemaVersion = decoded->schemaVersion;
    list.version = decoded->version;
    // The first acceptable entry for an id wins and document order is kept. If "kandji" comes
    // twice and the first has a relative path, the second is kept; if both are acceptable, the
    // second is dropped.
    QSet<QString> kept;
    for (const auto& signature : decoded->signatures) {
        // A dropped entry does not reserve its id.
        if (isKeepable(signature) && !kept.contains(signature.id)) {
            kept.insert(signature.id);
            list.signatures.append(signature);
        }
    }
    return list;
}

// Searches from the front and compares ids exactly, including case. The caller gets a copy, which
// stays valid when the list changes or goes away.
std::optional<ManagementSignature> ManagementSignatureList::signature(const QString& id) const
{
    for (const auto& candidate : signatures) {
        if (candidate.id == id) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Accepts absolute paths without wildcards: unlike labels and units, a path has to name one place.
// A NUL is refused because C file functions would end the path there and look at a shorter one.
bool ManagementSignatureList::isValidPath(const QString& path)
{
    if (!path.startsWith(u'/') || path.contains(u'\\') || path.contains(u'*') ||
        path.contains(QChar(0))) {
        return false;
    }
    // Empty pieces are skipped, so "/opt//level/" is accepted, and so is "/" itself, which has no
    // pieces at all. Whole pieces are compared, so "/opt/../etc" is refused while a folder named
    // "..data" is allowed.
    const auto pieces = path.split(u'/', Qt::SkipEmptyParts);
    return std::none_of(pieces.begin(), pieces.end(),
                        [](const QString& piece) { return piece == u"." || piece == u".."; });
}

} // namespace olvane
