// The finding catalogue: strict decoding, loading with fallbacks, look-ups and priority order.
#include "app/diagnostics/catalogue/FindingCatalogue.h"

#include "app/diagnostics/DiagnosticsLog.h"
#include "base/json/JsonReader.h"
#include "base/json/JsonWriter.h"
#include "base/log/Logger.h"
#include "base/text/TextUnits.h"
#include "os/MainBundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

using Entry = FindingCatalogue::Entry;
using Topic = FindingCatalogue::Topic;
using Advice = FindingCatalogue::Advice;
using Terminal = FindingCatalogue::Terminal;
using TerminalKind = FindingCatalogue::TerminalKind;
using FlowNode = FindingCatalogue::FlowNode;

// The shipped file is a few tens of kilobytes; anything this large is not ours.
constexpr qint64 kMaxResourceBytes = 4 * 1024 * 1024;

// All-clears, summaries and facts. Kept in step with the shipped file's info entries by a test.
constexpr std::array kInformationalCodes = {
    u"NET_OK",
    u"NET_SPEED_SUMMARY",
    u"NET_VPN_ACTIVE",
    u"AUDIO_OK",
    u"AUDIO_OUTPUT_EXTERNAL",
    u"PRINT_OK",
    u"DISPLAYS_CONNECTED",
    u"NO_EXTERNAL_DISPLAY",
    u"HARDWARE_SUMMARY",
    u"DEVICE_LOOKUP",
    u"APP_LOGS_SHARED",
};

// Built on the first call, so the subsystem lookup in the main bundle does not happen until
// something has to be logged. The reference stays valid for the life of the process.
const Logger& catalogueLogger()
{
    static const Logger instance(DiagnosticsLog::subsystem(), u"catalogue"_s);
    return instance;
}

// ---- reading
// ---------------------------------------------------------------------------------

Error unknownValue(const JsonObjectReader& reader, std::string_view key, const QString& what)
{
    // Reuses the reader's type-error code, so callers see an unknown name as the same kind of
    // failure as a wrong JSON type. The text gives the key path and the kind of name expected but
    // not the offending value, because loadFromResources logs this message.
    return Error{kJsonTypeError.toString(), reader.pathOf(key) + u": unknown "_s + what};
}

// Fails at two levels: the key itself (absent or not an array) and then its items, which must each
// read as a string. An empty array is a valid, empty list.
Result<QStringList> requiredStrings(const JsonObjectReader& reader, std::string_view key)
{
    auto array = reader.requiredArray(key);
    if (!array) {
        return array.error();
    }
    return array->strings();
}

// An unknown module name is an error, not a default. One entry naming a module this program does
// not know therefore fails the whole catalogue, and loading moves on to the next candidate.
Result<ModuleID> requiredModule(const JsonObjectReader& reader, std::string_view key)
{
    auto name = reader.requiredString(key);
    if (!name) {
        return name.error();
    }
    const auto module = moduleIDFromString(*name);
    if (!module) {
        return unknownValue(reader, key, u"module"_s);
    }
    return *module;
}

// Reads the keys one after another and returns at the first failure, so an error names one key
// even if several are bad. On success each required field has been overwritten; of the defaults in
// Entry only an absent recheckModules can remain.
Result<Entry> readEntry(const JsonObjectReader& reader)
{
    Entry entry;
    auto module = requiredModule(reader, "module");
    if (!module) {
        return module.error();
    }
    entry.module = *module;
    auto severityName = reader.requiredString("severity");
    if (!severityName) {
        return severityName.error();
    }
    const auto severity = findingSeverityFromString(*severityName);
    if (!severity) {
        return unknownValue(reader, "severity", u"severity"_s);
    }
    entry.severity = *severity;
    auto title = reader.requiredString("title");
    if (!title) {
        return title.error();
    }
    entry.title = *title;
    auto explanation = reader.requiredString("explanation");
    if (!explanation) {
        return explanation.error();
    }
    entry.explanation = *explanation;
    auto steps = requiredStrings(reader, "steps");
    if (!steps) {
        return steps.error();
    }
    entry.steps = *steps;
    auto needsHuman = reader.requiredBool("needsHuman");
    if (!needsHuman) {
        return needsHuman.error();
    }
    entry.needsHuman = *needsHuman;
    // The result has two layers: an error if the key has the wrong type, and an empty optional if
    // the key is absent.
    auto recheck = reader.optionalArray("recheckModules");
    if (!recheck) {
        return recheck.error();
    }
    // The field is set only when the array is there, even if it has no items. Storing an empty
    // list for an absent key would change the meaning from "recheck the entry's own module" to
    // "recheck nothing".
    if (*recheck) {
        auto modules = moduleIDsFromJson(**recheck);
        if (!modules) {
            return modules.error();
        }
        entry.recheckModules = *modules;
    }
    return entry;
}

Result<Topic> readTopic(const JsonObjectReader& reader)
{
    Topic topic;
    // Pairs each key with a pointer to the member it fills, so the four plain strings share one
    // error path. A new required string needs only another pair here, plus its key in toJson.
    for (auto [key, field] :
         {std::pair{"id", &Topic::id}, std::pair{"title", &Topic::title},
          std::pair{"subtitle", &Topic::subtitle}, std::pair{"symbol", &Topic::symbol}}) {
        auto value = reader.requiredString(key);
        if (!value) {
            return value.error();
        }
        topic.*field = *value;
    }
    // Modules are decoded as strictly as in an entry: one unknown name in the list fails the
    // topic, and with it the document.
    auto modulesArray = reader.requiredArray("modules");
    if (!modulesArray) {
        return modulesArray.error();
    }
    auto modules = moduleIDsFromJson(*modulesArray);
    if (!modules) {
        return modules.error();
    }
    topic.modules = *modules;
    // Only the presence and type of the string are checked. Whether a flow node with that id
    // exists is not tested here, so a caller must expect node() to return nothing.
    auto fallback = reader.requiredString("ifNoFindings");
    if (!fallback) {
        return fallback.error();
    }
    topic.ifNoFindings = *fallback;
    return topic;
}

// Advice has the same three text keys as an entry, but all of it sits inside a flow node. It is
// read only when the node has an "advice" object.
Result<Advice> readAdvice(const JsonObjectReader& reader)
{
    Advice advice;
    auto title = reader.requiredString("title");
    if (!title) {
        return title.error();
    }
    advice.title = *title;
    auto explanation = reader.requiredString("explanation");
    if (!explanation) {
        return explanation.error();
    }
    advice.explanation = *explanation;
    auto steps = requiredStrings(reader, "steps");
    if (!steps) {
        return steps.error();
    }
    advice.steps = *steps;
    return advice;
}

Result<Terminal> readTerminal(const JsonObjectReader& reader)
{
    Terminal terminal;
    auto kindName = reader.requiredString("kind");
    if (!kindName) {
        return kindName.error();
    }
    // The name is mapped before the texts are read, so an unknown kind is reported even when title
    // or message is bad too.
    const auto kind = terminalKindFromString(*kindName);
    if (!kind) {
        return unknownValue(reader, "kind", u"terminal kind"_s);
    }
    terminal.kind = *kind;
    auto title = reader.requiredString("title");
    if (!title) {
        return title.error();
    }
    terminal.title = *title;
    auto message = reader.requiredString("message");
    if (!message) {
        return message.error();
    }
    terminal.message = *message;
    return terminal;
}

// Each of the four members may be absent, so an empty object decodes to an empty node. A member
// that is present is read strictly: advice without steps, for example, fails the node instead of
// being dropped.
Result<FlowNode> readNode(const JsonObjectReader& reader)
{
    FlowNode node;
    auto finding = reader.optionalString("finding");
    if (!finding) {
        return finding.error();
    }
    node.finding = *finding;
    auto advice = reader.optionalObject("advice");
    if (!advice) {
        return advice.error();
    }
    if (*advice) {
        auto decoded = readAdvice(**advice);
        if (!decoded) {
            return decoded.error();
        }
        node.advice = *decoded;
    }
    auto terminal = reader.optionalObject("terminal");
    if (!terminal) {
        return terminal.error();
    }
    if (*terminal) {
        auto decoded = readTerminal(**terminal);
        if (!decoded) {
            return decoded.error();
        }
        node.terminal = *decoded;
    }
    auto next = reader.optionalString("ifStillBroken");
    if (!next) {
        return next.error();
    }
    node.ifStillBroken = *next;
    return node;
}

// Bridges two signatures: mapValues hands over plain JSON values, while the read functions take an
// object reader. A value that is not an object stops here, before the read function is called. T
// is spelled out at the call sites.
template <typename T>
Result<T> readObjectValue(const JsonValue& value, Result<T> (*read)(const JsonObjectReader&))
{
    auto object = value.asObject();
    if (!object) {
        return object.error();
    }
    return read(*object);
}

// ---- writing
// ---------------------------------------------------------------------------------

// ---- loading
// ---------------------------------------------------------------------------------

Result<QByteArray> readResource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Error{u"catalogue.unreadable"_s, u"cannot read the file: "_s + file.errorString()};
    }
    // Asks for one byte more than the limit, so an oversized file is noticed without reading all
    // of it: 4194304 bytes pass, 4194305 or more are refused by the next check.
    QByteArray bytes = file.read(kMaxResourceBytes + 1);
    if (bytes.size() > kMaxResourceBytes) {
        return Error{u"catalogue.too_large"_s, u"the file is larger than 4 MiB"_s};
    }
    // A read that breaks off can still hand back the bytes it got. Checking the device state here
    // reports that as an unreadable file and not as a puzzling JSON error later.
    if (file.error() != QFileDevice::NoError) {
        return Error{u"catalogue.unreadable"_s, u"cannot read the file: "_s + file.errorString()};
    }
    return bytes;
}

} // namespace

// Inverse of terminalKindFromString. Every value other than resolved is written as "contact_it",
// so a third kind would need its own branch here and its own string there.
QString toString(FindingCatalogue::TerminalKind kind)
{
    return kind == TerminalKind::resolved ? u"resolved"_s : u"contact_it"_s;
}

// The comparison is exact and case-sensitive: "contact_it" is accepted, "Contact_IT" gives
// nothing, which readTerminal turns into a decoding error.
std::optional<FindingCatalogue::TerminalKind> terminalKindFromString(const QString& raw)
{
    if (raw == u"resolved") {
        return TerminalKind::resolved;
    }
    if (raw == u"contact_it") {
        return TerminalKind::contactIT;
    }
    return std::nullopt;
}

// The keys must stay the same as those in readEntry, since a document written here is meant to be
// read back by the strict decoder.
nlohmann::json toJson(const FindingCatalogue::Entry& entry)
{
    nlohmann::json json{
        {"module", toString(entry.module).toStdString()},
        {"severity", toString(entry.severity).toStdString()},
        {"title", entry.title.toStdString()},
        {"explanation", entry.explanation.toStdString()},
        {"steps", jsonStringArray(entry.steps)},
        {"needsHuman", entry.needsHuman},
    };
    // Written only when set, and then even if empty, so that the difference between an absent and
    // an empty list survives writing and reading.
    if (entry.recheckModules) {
        json["recheckModules"] = toJson(*entry.recheckModules);
    }
    return json;
}

// Writes all six keys, empty strings and lists included, because readTopic requires each of them.
nlohmann::json toJson(const FindingCatalogue::Topic& topic)
{
    return nlohmann::json{
        {"id", topic.id.toStdString()},
        {"title", topic.title.toStdString()},
        {"subtitle", topic.subtitle.toStdString()},
        {"symbol", topic.symbol.toStdString()},
        {"modules", toJson(topic.modules)},
        {"ifNoFindings", topic.ifNoFindings.toStdString()},
    };
}

nlohmann::json toJson(const FindingCatalogue::Advice& advice)
{
    return nlohmann::json{
        {"title", advice.title.toStdString()},
        {"explanation", advice.explanation.toStdString()},
        {"steps", jsonStringArray(advice.steps)},
    };
}

nlohmann::json toJson(const FindingCatalogue::Terminal& terminal)
{
    return nlohmann::json{
        {"kind", toString(terminal.kind).toStdString()},
        {"title", terminal.title.toStdString()},
        {"message", terminal.message.toStdString()},
    };
}

nlohmann::json toJson(const FindingCatalogue::FlowNode& node)
{
    // Starts from an explicit object, as a default-constructed JSON value is null. A node with no
    // members thus becomes {} and can be read again as an object.
    auto json = nlohmann::json::object();
    if (node.finding) {
        json["finding"] = node.finding->toStdString();
    }
    if (node.advice) {
        json["advice"] = toJson(*node.advice);
    }
    if (node.terminal) {
        json["terminal"] = toJson(*node.terminal);
    }
    if (node.ifStillBroken) {
        json["ifStillBroken"] = node.ifStillBroken->toStdString();
    }
    return json;
}

// Findings and nodes become objects keyed by code and node id. Topics stay an array, because their
// order matters: topic() returns the first match.
nlohmann::json toJson(const FindingCatalogue& catalogue)
{
    auto findings = nlohmann::json::object();
    for (auto it = catalogue.findings.cbegin(); it != catalogue.findings.cend(); ++it) {
        findings[it.key().toStdString()] = toJson(it.value());
    }
    auto topics = nlohmann::json::array();
    for (const auto& topic : catalogue.topics) {
        topics.push_back(toJson(topic));
    }
    auto nodes = nlohmann::json::object();
    for (auto it = catalogue.flow.nodes.cbegin(); it != catalogue.flow.nodes.cend(); ++it) {
        nodes[it.key().toStdString()] = toJson(it.value());
    }
    return nlohmann::json{
        {"schemaVersion", catalogue.schemaVersion},
        {"order", jsonStringArray(catalogue.order)},
        {"findings", std::move(findings)},
        {"topics", std::move(topics)},
        {"flow", nlohmann::json{{"nodes", std::move(nodes)}}},
    };
}

// Decodes the sections in a fixed order: schemaVersion, order, findings, topics, flow. The
// catalogue is filled step by step but returned only at the end, so a caller gets either a
// complete value or the first error.
Result<FindingCatalogue> findingCatalogueFromJson(const nlohmann::json& json)
{
    auto reader = JsonObjectReader::from(json);
    if (!reader) {
        return reader.error();
    }
    FindingCatalogue catalogue;
    auto version = reader->requiredInt("schemaVersion");
    if (!version) {
        return version.error();
    }
    catalogue.schemaVersion = *version;
    auto order = requiredStrings(*reader, "order");
    if (!order) {
        return order.error();
    }
    catalogue.order = *order;

    auto findingsObject = reader->requiredObject("findings");
    if (!findingsObject) {
        return findingsObject.error();
    }
    // The object's keys, the finding codes, become the keys of the map. A single entry that fails
    // makes the whole map fail.
    auto findings = findingsObject->mapValues<Entry>(
        [](const JsonValue& value) { return readObjectValue<Entry>(value, &readEntry); });
    if (!findings) {
        return findings.error();
    }
    catalogue.findings = std::move(findings).value();

    auto topicsArray = reader->requiredArray("topics");
    if (!topicsArray) {
        return topicsArray.error();
    }
    auto topics = topicsArray->mapObjects<Topic>(&readTopic);
    if (!topics) {
        return topics.error();
    }
    catalogue.topics = QList<Topic>(topics->begin(), topics->end());

    // The nodes sit one level down, under flow.nodes. Both objects are required, so a catalogue
    // without any flow still has to carry an empty "nodes" object.
    auto flow = reader->requiredObject("flow");
    if (!flow) {
        return flow.error();
    }
    auto nodesObject = flow->requiredObject("nodes");
    if (!nodesObject) {
        return nodesObject.error();
    }
    auto nodes = nodesObject->mapValues<FlowNode>(
        [](const JsonValue& value) { return readObjectValue<FlowNode>(value, &readNode); });
    if (!nodes) {
        return nodes.error();
    }
    catalogue.flow.nodes = std::move(nodes).value();
    return catalogue;
}

// Two stages with one error type: text that is not valid JSON fails in parseJson, valid JSON of
// the wrong shape fails in findingCatalogueFromJson. Callers need not tell them apart.
Result<FindingCatalogue> FindingCatalogue::decode(const QByteArray& json)
{
    auto parsed = parseJson(json);
    if (!parsed) {
        return parsed.error();
    }
    return findingCatalogueFromJson(*parsed);
}

// The first result is kept even if it is a fallback, so a resource file that is put right later
// has no effect until the process restarts.
const FindingCatalogue& FindingCatalogue::main()
{
    static const FindingCatalogue instance = loadFromResources();
    return instance;
}

// Names the built-in fallback explicitly, because the overload that takes folders defaults to the
// empty catalogue.
FindingCatalogue FindingCatalogue::loadFromResources()
{
    return loadFromResources(defaultResourceFolders(), Fallback::builtIn);
}

// The last resort of loading, so it has no further fallback: on failure it logs and returns an
// empty catalogue. finding() then works from builtInSeverity alone and uses the codes as titles.
FindingCatalogue FindingCatalogue::builtIn()
{
    auto bytes = readResource(u":/olvane/finding-catalogue.json"_s);
    // Both arms need the same type, so a read error is wrapped in a Result of the catalogue. One
    // check below then covers reading and decoding.
    auto catalogue = bytes ? decode(*bytes) : Result<FindingCatalogue>(bytes.error());
    if (!catalogue) {
        catalogueLogger().fault("built-in finding catalogue failed to decode: %1",
                                pub(catalogue.error().message));
        return FindingCatalogue{};
    }
    return std::move(catalogue).value();
}

FindingCatalogue FindingCatalogue::loadFromResources(const QStringList& resourceFolders,
                                                     Fallback fallback)
{
    const QString fileName = resourceName.toString() + u'.' + resourceExtension.toString();
    // The first folder whose file decodes wins outright; nothing is merged from later ones. A
    // folder without the file is passed over without a log line, while a file that fails is logged
    // and the next folder is tried.
    for (const auto& folder : resourceFolders) {
        const QString path = QDir(folder).filePath(fileName);
        // An empty folder name has to be skipped, since QDir would take it as the current
        // directory and pick up any file of that name there.
        if (folder.isEmpty() || !QFileInfo::exists(path)) {
            continue;
        }
        auto bytes = readResource(path);
        auto catalogue = bytes ? decode(*bytes) : Result<FindingCatalogue>(bytes.error());
        if (catalogue) {
            return std::move(catalogue).value();
        }
        // Error texts name key paths and the failure, never the file's contents.
        catalogueLogger().fault("finding catalogue failed to decode: %1",
                                pub(catalogue.error().message));
    }
    // Reached both when no folder had the file and when each file found was rejected. In the
    // second case the faults logged in the loop come first and give the cause.
    catalogueLogger().fault("finding catalogue missing from bundle");
    if (fallback == Fallback::builtIn) {
        catalogueLogger().error(
            "finding catalogue: using the copy built into the program; the bundle's "
            "copy is missing or broken");
        return builtIn();
    }
    return FindingCatalogue{};
}

QStringList FindingCatalogue::defaultResourceFolders()
{
    if (const auto bundle = MainBundle::path()) {
        const QString resources = *bundle + u"/Contents/Resources"_s;
        return {resources, resources};
    }
    // Qt returns an empty path here until a QCoreApplication exists. The list is then empty and
    // loading goes straight to its fallback, which main() would keep. Outside a bundle, create the
    // application object before the first use of main().
    const QString executableFolder = QCoreApplication::applicationDirPath();
    if (executableFolder.isEmpty()) {
        return {};
    }
    // cleanPath resolves the "..": an executable in /build/bin gives
    // /build/Olvane.app/Contents/Resources. The executable's own folder comes first, so a copy
    // placed there takes precedence.
    return {executableFolder,
            QDir::cleanPath(executableFolder + u"/../Olvane.app/Contents/Resources"_s)};
}

// Uses constFind so that an unlisted code gives nothing, instead of a default entry that would
// look like a real network warning. The entry is returned as a copy.
std::optional<FindingCatalogue::Entry> FindingCatalogue::entry(const QString& code) const
{
    const auto it = findings.constFind(code);
    if (it == findings.cend()) {
        return std::nullopt;
    }
    return *it;
}

std::optional<FindingCatalogue::FlowNode> FindingCatalogue::node(const QString& nodeId) const
{
    const auto it = flow.nodes.constFind(nodeId);
    if (it == flow.nodes.cend()) {
        return std::nullopt;
    }
    return *it;
}

// A linear scan, since topics are kept as a list in file order. Ids are not checked for uniqueness
// when decoding, so with a repeated id the later topic cannot be reached from here.
std::optional<FindingCatalogue::Topic> FindingCatalogue::topic(const QString& topicId) const
{
    const auto it = std::find_if(topics.cbegin(), topics.cend(),
                                 [&](const Topic& t) { return t.id == topicId; });
    if (it == topics.cend()) {
        return std::nullopt;
    }
    return *it;
}

Finding FindingCatalogue::finding(const FindingDraft& draft, ModuleID module) const
{
    const auto it = findings.constFind(draft.code);
    if (it != findings.cend()) {
        // The values are positional and must follow the field order of Finding. Evidence and check
        // ids come from the draft, everything else from the entry.
        return Finding{draft.code, it->module,     it->severity,   it->title,     it->explanation,
                       it->steps,  it->needsHuman, draft.evidence, draft.checkIds};
    }
    // Unknown codes count as problems for IT, except the informational ones we know: a missing
    // or broken catalogue must not turn an all-clear into a problem.
    Finding fallback;
    fallback.code = draft.code;
    fallback.module = module;
    // With no entry, NET_OK becomes info and needs nobody, while an unfamiliar code such as
    // SOME_CODE becomes a warning with needsHuman set. needsHuman is derived from the severity two
    // lines down, so this line must run first.
    fallback.severity = builtInSeverity(draft.code).value_or(FindingSeverity::warning);
    fallback.title = draft.code;
    fallback.needsHuman = fallback.severity != FindingSeverity::info;
    fallback.evidence = draft.evidence;
    fallback.checkIds = draft.checkIds;
    return fallback;
}

// Scans the list on each call, which suits single look-ups; sortByPriority builds a table instead.
// A missing code gets the largest value and so ranks behind all listed ones.
std::int64_t FindingCatalogue::priority(const QString& code) const
{
    const qsizetype index = order.indexOf(code);
    return index < 0 ? std::numeric_limits<std::int64_t>::max() : std::int64_t(index);
}

QList<ModuleID> FindingCatalogue::recheckModules(const QString& code) const
{
    const auto it = findings.constFind(code);
    if (it == findings.cend()) {
        return {};
    }
    // Tests whether the optional is set, not whether the list has items, so an entry with an empty
    // list returns that empty list and not its own module.
    if (it->recheckModules) {
        return *it->recheckModules;
    }
    return {it->module};
}

void FindingCatalogue::sortByPriority(QList<Finding>& list) const
{
    // One pass over `order` instead of a scan per comparison; the first occurrence wins.
    QHash<QString, std::int64_t> positions;
    positions.reserve(order.size());
    for (qsizetype i = 0; i < order.size(); ++i) {
        // Without this test insert would replace the earlier position: for the order A, B, A the
        // code A would end at 2 instead of 0 and no longer agree with priority().
        if (!positions.contains(order[i])) {
            positions.insert(order[i], std::int64_t(i));
        }
    }
    const auto position = [&](const QString& code) {
        return positions.value(code, std::numeric_limits<std::int64_t>::max());
    };
    // Severity decides first, then position, then the code. With the order B, A and equal
    // severities, the findings C, A, B come out as B, A, C, because C is not listed.
    std::stable_sort(list.begin(), list.end(), [&](const Finding& a, const Finding& b) {
        if (a.severity != b.severity) {
            return a.severity > b.severity;
        }
        const auto pa = position(a.code);
        const auto pb = position(b.code);
        if (pa != pb) {
            return pa < pb;
        }
        // Two different codes reach this line only if both are missing from the order, since
        // listed codes have distinct positions. Findings with the same code compare equal and keep
        // their relative order.
        return compareScalars(a.code, b.code) < 0;
    });
}

std::optional<FindingSeverity> FindingCatalogue::builtInSeverity(const QString& code)
{
    for (const auto known : kInformationalCodes) {
        // The table holds plain char16_t pointers. Wrapping one in a QStringView compares the
        // text; the match is exact and case-sensitive.
        if (code == QStringView(known)) {
            return FindingSeverity::info;
        }
    }
    return std::nullopt;
}

QStringList FindingCatalogue::builtInInformationalCodes()
{
    QStringList codes;
    for (const auto known : kInformationalCodes) {
        codes.append(QString::fromUtf16(known));
    }
    return codes;
}

} // namespace olvane
