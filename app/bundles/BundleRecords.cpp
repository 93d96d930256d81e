// The log-bundle records' JSON forms, errors and stored-name rule.
#include "app/bundles/BundleRecords.h"

#include "base/dates/Dates.h"
#include "base/json/JsonWriter.h"

#include <QDir>
#include <QStringDecoder>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using nlohmann::json;

// Every refusal in this file carries the one code malformedManifest, and only the message tells
// the cases apart. Both Error and the Result types are returned from it directly, so a check can
// end its function with a single return.
Error malformed(const QString& message)
{
    return Error{u"malformedManifest"_s, message};
}

/// The text of UTF-8 bytes as written: QString::fromUtf8 drops a leading U+FEFF as if it were a
/// byte order mark, so a name that starts with one would read back as another name.
QString textOf(const std::string& bytes)
{
    // ConvertInitialBom keeps a leading U+FEFF as a character, so what toJson wrote from a QString
    // reads back equal to it.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// A missing key and a value of another type both give nothing, so the caller reports them alike.
// The type is tested before get, which throws on a mismatch.
std::optional<QString> stringMember(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return textOf(it->get<std::string>());
}

// A number written with a fraction or exponent, such as 3.0, is a float to the JSON library and
// gives nothing here.
std::optional<std::int64_t> integerMember(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !(it->is_number_integer())) {
        return std::nullopt;
    }
    return it->get<std::int64_t>();
}

// Reads one element of "files". Only presence and type are tested; the digest's form and the range
// of the size are taken as written. Members with other names are ignored.
Result<BundleManifest::File> fileFromJson(const json& value)
{
    if (!value.is_object()) {
        return malformed(u"a file is not an object"_s);
    }
    BundleManifest::File file;
    const auto name = stringMember(value, "name");
    const auto source = stringMember(value, "source");
    const auto bytes = integerMember(value, "bytes");
    const auto sha = stringMember(value, "sha256");
    const auto truncated = value.find("truncated");
    // The end test on truncated has to come before is_boolean, because the end iterator must not
    // be dereferenced.
    if (!name || !source || !bytes || !sha || truncated == value.end() ||
        !truncated->is_boolean()) {
        return malformed(u"a file lacks a member or has one of the wrong type"_s);
    }
    file.name = *name;
    file.source = *source;
    file.bytes = *bytes;
    file.sha256 = *sha;
    file.truncated = truncated->get<bool>();
    return file;
}

} // namespace

// Builds the value that bundleManifestFromJson reads back, so a key renamed or added here must
// change there too. Key order does not matter at this point, since manifestDocument asks the
// writer to sort.
json toJson(const BundleManifest& manifest)
{
    // Starting from an explicit array makes an empty list come out as [] and not null, which the
    // reader would refuse. The same holds for redactions, started as an object, and skipped.
    json files = json::array();
    for (const auto& file : manifest.files) {
        files.push_back({{"name", file.name.toStdString()},
                         {"source", file.source.toStdString()},
                         {"bytes", file.bytes},
                         {"sha256", file.sha256.toStdString()},
                         {"truncated", file.truncated}});
    }
    json redactions = json::object();
    for (auto it = manifest.redactions.cbegin(); it != manifest.redactions.cend(); ++it) {
        redactions[it.key().toStdString()] = it.value();
    }
    json skipped = json::array();
    for (const auto& entry : manifest.skipped) {
        skipped.push_back(entry.toStdString());
    }
    return {{"schema", manifest.schema.toStdString()},
            {"recipe", manifest.recipe.toStdString()},
            {"createdAt", iso8601(manifest.createdAt).toStdString()},
            {"files", std::move(files)},
            {"redactions", std::move(redactions)},
            {"unifiedLog", manifest.unifiedLog.toStdString()},
            {"skipped", std::move(skipped)}};
}

// Checks the type of every top-level member first, then fills the manifest, then walks the two
// lists and the counts. The first element that fails ends the read with its error, so a partly
// filled manifest is never returned.
Result<BundleManifest> bundleManifestFromJson(const json& value)
{
    if (!value.is_object()) {
        return malformed(u"the manifest is not an object"_s);
    }
    BundleManifest manifest;
    const auto schema = stringMember(value, "schema");
    const auto recipe = stringMember(value, "recipe");
    const auto created = stringMember(value, "createdAt");
    const auto unified = stringMember(value, "unifiedLog");
    if (!schema || !recipe || !created || !unified) {
        return malformed(u"a text member is missing or not text"_s);
    }
    const auto createdAt = parseIso8601(*created);
    if (!createdAt) {
        return malformed(u"createdAt is not a date"_s);
    }
    const auto files = value.find("files");
    const auto redactions = value.find("redactions");
    const auto skipped = value.find("skipped");
    // Each end test stands before the type test of the same member, so an absent key is never
    // dereferenced. After this the loops below can rely on the container types.
    if (files == value.end() || !files->is_array() || redactions == value.end() ||
        !redactions->is_object() || skipped == value.end() || !skipped->is_array()) {
        return malformed(u"files, redactions or skipped is missing or of the wrong type"_s);
    }
    manifest.schema = *schema;
    manifest.recipe = *recipe;
    manifest.createdAt = *createdAt;
    manifest.unifiedLog = *unified;
    // The elements are appended in document order, which keeps the files in the order they were
    // stored.
    for (const auto& element : *files) {
        auto file = fileFromJson(element);
        if (!file) {
            return file.error();
        }
        manifest.files.append(std::move(file).value());
    }
    for (auto it = redactions->begin(); it != redactions->end(); ++it) {
        if (!it->is_number_integer()) {
            return malformed(u"a redaction count is not an integer"_s);
        }
        manifest.redactions.insert(textOf(it.key()), it->get<std::int64_t>());
    }
    for (const auto& element : *skipped) {
        if (!element.is_string()) {
            return malformed(u"a skipped entry is not text"_s);
        }
        manifest.skipped.append(textOf(element.get<std::string>()));
    }
    return manifest;
}

// Serialises through toJson, after checking every free text. The date is not in the list because
// iso8601 produces its text. A new text member of the manifest must be added here, or a lone
// surrogate in it would go through unnoticed.
Result<QByteArray> manifestDocument(const BundleManifest& manifest)
{
    // A lone surrogate has no UTF-8 form: written, it would read back as another text.
    QStringList texts = {manifest.schema, manifest.recipe, manifest.unifiedLog};
    for (const auto& file : manifest.files) {
        texts << file.name << file.source << file.sha256;
    }
    // The redaction kinds are map keys but are written as text like the rest, so they are checked
    // as well.
    texts << manifest.redactions.keys() << manifest.skipped;
    for (const QString& text : texts) {
        if (!QStringView(text).isValidUtf16()) {
            return malformed(u"a text of the manifest holds a lone surrogate"_s);
        }
    }
    JsonWriteOptions options;
    options.sortKeys = true;
    options.escapeSlashes = true;
    options.pretty = true;
    return JsonWriter(options).write(toJson(manifest));
}

// These texts become error codes through bundleError, so changing one changes what callers
// compare. The switch has no default, which lets a compiler warn when a new case is not handled;
// the empty text is only for a value outside the enum.
QString toString(BundleError error)
{
    switch (error) {
    case BundleError::unknownRecipe:
        return u"unknownRecipe"_s;
    case BundleError::nothingToCollect:
        return u"nothingToCollect"_s;
    case BundleError::zipFailed:
        return u"zipFailed"_s;
    }
    return {};
}

Error bundleError(BundleError error)
{
    return Error{toString(error), u"BundleError."_s + toString(error)};
}

// Compares with the errors bundleError builds, so the two cannot drift apart. A new BundleError
// case must also be added to this list, or its errors would be taken for file-system ones.
std::optional<BundleError> bundleErrorOf(const Error& error)
{
    for (const BundleError candidate :
         {BundleError::unknownRecipe, BundleError::nothingToCollect, BundleError::zipFailed}) {
        if (error == bundleError(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

void CollectedBundle::removeWorkDir() const
{
    // QDir takes an empty path as the current directory, so without this test a default-made
    // bundle would delete that instead.
    if (!workDir.isEmpty()) {
        QDir(workDir).removeRecursively();
    }
}

// Separators are replaced before the dots are stripped, so the result is one path component and
// can be neither "." nor "..". For example "../a:b" becomes ".._a_b" and then "_a_b", while "..."
// loses everything and becomes "file". Length and NULs are left to BundleNames.
QString safeBundleFileName(const QString& name)
{
    QString safe = name;
    safe.replace(u'/', u'_');
    safe.replace(u':', u'_');
    qsizetype dots = 0;
    while (dots < safe.size() && safe.at(dots) == u'.') {
        ++dots;
    }
    safe.remove(0, dots);
    return safe.isEmpty() ? u"file"_s : safe;
}

} // namespace olvane
