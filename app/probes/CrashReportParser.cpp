// CrashReportParser: the JSON (".ips") and plain-text crash report readers.
#include "app/probes/CrashReportParser.h"

#include "base/files/Files.h"
#include "base/json/JsonReader.h"
#include "base/text/Regex.h"
#include "base/text/TextUnits.h"
#include "base/text/Trim.h"
#include "base/text/Utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

using Json = nlohmann::json;

// Turns one crash report, or one recorded crash, into a CrashReportSummary. The text entry point
// picks the JSON or the plain-text reader by the first visible character, and the file entry
// points read and decode before handing over to it. Both readers follow the same path: name the
// app, find the crashed thread, prefer its frames from outside the system, then name as suspect
// the first such frame's image unless it belongs to the app. Without an app name there is no
// summary; other missing parts just leave their fields empty. Recorded crashes bring their frames
// ready and get no suspect.
constexpr std::array<QStringView, 4> kSystemPathPrefixes = {u"/System/", u"/usr/lib/",
                                                            u"/usr/libexec/", u"/Library/Apple/"};
constexpr QStringView kAppleBundlePrefix = u"com.apple.";
constexpr QStringView kAppBundleMarker = u".app/";
constexpr QChar kEllipsis = QChar(0x2026);

// Counts grapheme clusters, not UTF-16 units, so a cut never splits a visible character. The
// ellipsis takes one place of the limit: 80 clusters pass unchanged, while 81 become the first 79
// plus the ellipsis, again 80.
QString capped(const QString& text)
{
    if (graphemeCount(text) <= CrashReportParser::maxTextLength) {
        return text;
    }
    return prefixGraphemes(text, CrashReportParser::maxTextLength - 1) + kEllipsis;
}

/// Trimmed of white space and line breaks; nothing when that leaves it empty.
std::optional<QString> usable(const QString& text)
{
    QString trimmed = trimmedWhitespaceAndNewlines(text);
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

// The prefixes end in a slash, so a sibling folder such as "/usr/library/" does not count as
// "/usr/lib/".
bool hasSystemPathPrefix(const QString& path)
{
    for (const auto prefix : kSystemPathPrefixes) {
        if (path.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

/// The last path component, ignoring trailing slashes ("/" stays "/").
QString lastPathComponent(const QString& path)
{
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == u'/') {
        --end;
    }
    const QString stripped = path.left(end);
    if (stripped == u"/"_s) {
        return stripped;
    }
    return stripped.mid(stripped.lastIndexOf(u'/') + 1);
}

/// The folder holding the last path component: "" for a bare name, "/" for a top-level one.
QString parentFolder(const QString& path)
{
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == u'/') {
        --end;
    }
    const QString stripped = path.left(end);
    const qsizetype slash = stripped.lastIndexOf(u'/');
    if (slash < 0) {
        return QString();
    }
    if (slash == 0) {
        return u"/"_s;
    }
    return stripped.left(slash);
}

/// Everything at or below this prefix belongs to the app: its bundle up to ".app/", else the
/// folder of its executable.
std::optional<QString> appBundlePrefix(const std::optional<QString>& executablePath)
{
    // A missing or empty path gives no prefix, and without a prefix insideApp treats no image as
    // the app's own.
    if (!executablePath || executablePath->isEmpty()) {
        return std::nullopt;
    }
    // The first marker wins, so a helper app nested in a bundle yields the outer bundle:
    // "/Applications/A.app/Contents/B.app/x" gives "/Applications/A.app/".
    const qsizetype marker = executablePath->indexOf(kAppBundleMarker);
    if (marker >= 0) {
        return executablePath->left(marker + kAppBundleMarker.size());
    }
    const QString parent = parentFolder(*executablePath);
    // A bare name has no folder, and "/" would make every absolute path count as the app's own
    // code.
    if (parent.isEmpty() || parent == u"/"_s) {
        return std::nullopt;
    }
    // The closing slash keeps the match at a folder boundary: "/opt/tool/" covers "/opt/tool/run"
    // but not "/opt/toolbox/run".
    return parent + u'/';
}

// Both values must be present; an image without a path therefore counts as outside the app.
bool insideApp(const std::optional<QString>& prefix, const std::optional<QString>& path)
{
    return prefix && path && path->startsWith(*prefix);
}

/// The suspect first, then the other names, each once, at most three.
QStringList thirdPartyList(const std::optional<QString>& suspect, const QStringList& names)
{
    // The suspect uses up one of the three places. With suspect B and names A, B, C, D the result
    // is B, A, C. Names are compared as they will be shown, so callers cap them first, or a long
    // suspect would be listed twice.
    QStringList result;
    if (suspect) {
        result.append(*suspect);
    }
    for (const auto& name : names) {
        if (result.size() >= CrashReportParser::maxListEntries) {
            break;
        }
        if (!result.contains(name)) {
            result.append(name);
        }
    }
    return result;
}

// The cap covers image and symbol together, so a long symbol is cut at the end and the image name
// in front survives.
QString frameText(const QString& image, const std::optional<QString>& symbol)
{
    return capped(symbol ? image + u": "_s + *symbol : image);
}

// ---- The JSON form -------------------------------------------------------------------------

/// Through the project's reader, which also refuses NUL characters and runaway nesting.
std::optional<Json> parseReportJson(QStringView text)
{
    auto json = olvane::parseJson(text.toUtf8());
    if (!json) {
        return std::nullopt;
    }
    return std::move(json).value();
}

// The pointer refers into the given object and lives only as long as that does. A JSON null comes
// back as a non-null pointer to a null value, so callers still have to check the type.
const Json* member(const Json& object, const char* key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The type is tested first because get_ref throws on a value that is not a string. A wrong type
// thus reads like an absent key, and an empty string is still returned.
std::optional<QString> textMember(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(value->get_ref<const std::string&>());
}

// Adds trimming to textMember, so a blank value counts as absent and callers can fall through to
// the next key.
std::optional<QString> usableMember(const Json& object, const char* key)
{
    const auto text = textMember(object, key);
    return text ? usable(*text) : std::nullopt;
}

/// A JSON integer (no fraction or exponent) that fits 64 bits.
std::optional<std::int64_t> integerMember(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value) {
        return std::nullopt;
    }
    return wholeNumber(*value);
}

/// The member when it is an array whose every element is an object.
const Json* objectArrayMember(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (!value || !value->is_array()) {
        return nullptr;
    }
    // One element of another type refuses the whole array. Skipping it instead would shift the
    // later positions, which faultingThread and imageIndex rely on.
    for (const auto& element : *value) {
        if (!element.is_object()) {
            return nullptr;
        }
    }
    return value;
}

// One entry of "usedImages", kept untrimmed. Entries without usable fields stay in the list,
// because frames refer to images by position.
struct Image
{
    std::optional<QString> name;
    std::optional<QString> path;
    std::optional<QString> bundleIdentifier;

    // The identifier is asked first, then the path. With a path, only its prefix decides; without
    // one, an image with some other identifier is foreign, and one with no identifier counts as
    // system code so that an unknown image is never blamed.
    bool isSystem() const
    {
        if (bundleIdentifier && bundleIdentifier->startsWith(kAppleBundlePrefix)) {
            return true;
        }
        if (path && !path->isEmpty()) {
            return hasSystemPathPrefix(*path);
        }
        return !bundleIdentifier;
    }

    // Tries the name, then the file name from the path, then the bundle identifier, and skips
    // those that are blank. It can still return nothing.
    std::optional<QString> displayName() const
    {
        if (auto trimmed = name ? usable(*name) : std::nullopt) {
            return trimmed;
        }
        if (auto file = path ? usable(lastPathComponent(*path)) : std::nullopt) {
            return file;
        }
        return bundleIdentifier ? usable(*bundleIdentifier) : std::nullopt;
    }
};

// Points into the image list of the running parse, so that list must be complete before frames are
// built and stay unchanged while they are in use.
struct Frame
{
    const Image* image = nullptr;
    std::optional<QString> symbol;

    // A frame without a known image is not foreign. Code that takes a frame from the foreign list
    // may therefore dereference its image without a check.
    bool isForeign() const { return image && !image->isSystem(); }
};

std::optional<CrashReportSummary> parseJsonReport(QStringView text)
{
    // The form is two JSON documents: a header on the first line and the body in everything after
    // it. The body may span many lines, the header may not.
    const qsizetype lineFeed = text.indexOf(u'\n');
    const QStringView headerText = lineFeed < 0 ? text : text.left(lineFeed);
    const auto header = parseReportJson(headerText);
    if (!header || !header->is_object()) {
        return std::nullopt;
    }
    // Only a type given as text and different from the accepted one refuses the report; a header
    // without the member is read on.
    if (const auto bugType = textMember(*header, "bug_type");
        bugType && *bugType != QStringView(CrashReportParser::acceptedBugType)) {
        return std::nullopt;
    }
    if (lineFeed < 0 || lineFeed + 1 >= text.size()) {
        return std::nullopt;
    }
    const auto body = parseReportJson(text.mid(lineFeed + 1));
    if (!body || !body->is_object()) {
        return std::nullopt;
    }

    // The header's names come before the body's process name, and a blank one passes the turn to
    // the next.
    std::optional<QString> app = usableMember(*header, "app_name");
    if (!app) {
        app = usableMember(*header, "name");
    }
    if (!app) {
        app = usableMember(*body, "procName");
    }
    if (!app) {
        return std::nullopt;
    }

    CrashReportSummary summary;
    summary.app = capped(*app);
    if (const auto version = usableMember(*header, "app_version")) {
        summary.appVersion = capped(*version);
    }
    if (const auto os = usableMember(*header, "os_version")) {
        summary.osVersion = capped(*os);
    }
    if (const Json* exception = member(*body, "exception"); exception && exception->is_object()) {
        // The signal is shown only beside a type: "EXC_CRASH" with "SIGABRT" becomes "EXC_CRASH
        // (SIGABRT)", while a signal alone leaves the field empty.
        if (const auto type = usableMember(*exception, "type")) {
            const auto signal = usableMember(*exception, "signal");
            summary.exceptionType = capped(signal ? *type + u" ("_s + *signal + u')' : *type);
        }
    }

    QList<Image> images;
    if (const Json* used = objectArrayMember(*body, "usedImages")) {
        for (const auto& entry : *used) {
            images.append(Image{textMember(entry, "name"), textMember(entry, "path"),
                                textMember(entry, "CFBundleIdentifier")});
        }
    }
    const auto prefix = appBundlePrefix(textMember(*body, "procPath"));

    const Json* crashed = nullptr;
    if (const Json* threads = objectArrayMember(*body, "threads")) {
        const auto faulting = integerMember(*body, "faultingThread");
        // The index is checked against both ends before it is used. With two threads, 1 picks the
        // second, while 2 or -1 falls back to the first thread marked "triggered".
        if (faulting && *faulting >= 0 && *faulting < std::int64_t(threads->size())) {
            crashed = &(*threads)[std::size_t(*faulting)];
        } else {
            for (const auto& thread : *threads) {
                const Json* triggered = member(thread, "triggered");
                if (triggered && triggered->is_boolean() && triggered->get<bool>()) {
                    crashed = &thread;
                    break;
                }
            }
        }
    }

    QList<Frame> frames;
    if (crashed) {
        if (const Json* frameList = objectArrayMember(*crashed, "frames")) {
            for (const auto& entry : *frameList) {
                Frame frame;
                const auto index = integerMember(entry, "imageIndex");
                // An index outside the image list leaves the image null, but the frame is kept, so
                // its symbol can still be shown.
                if (index && *index >= 0 && *index < images.size()) {
                    frame.image = &images[qsizetype(*index)];
                }
                frame.symbol = usableMember(entry, "symbol");
                frames.append(frame);
            }
        }
    }

    // Foreign here means not the system's, so the app's own frames are included. If none exist,
    // the listing falls back to all frames rather than staying empty.
    QList<Frame> foreign;
    for (const auto& frame : frames) {
        if (frame.isForeign()) {
            foreign.append(frame);
        }
    }
    const QList<Frame>& listed = foreign.isEmpty() ? frames : foreign;
    for (qsizetype i = 0; i < listed.size() && i < CrashReportParser::maxListEntries; ++i) {
        const auto& frame = listed[i];
        // An image that is unknown or has no usable name is shown as "?".
        const auto name = frame.image ? frame.image->displayName() : std::nullopt;
        summary.topFrames.append(frameText(name.value_or(u"?"_s), frame.symbol));
    }

    // Only the first foreign frame decides: code of the app's own bundle is no suspect.
    if (!foreign.isEmpty()) {
        const Image& image = *foreign.first().image;
        if (!insideApp(prefix, image.path)) {
            if (const auto name = image.displayName()) {
                summary.suspectImage = capped(*name);
            }
        }
    }

    QStringList foreignNames;
    for (const auto& image : images) {
        // The app's own images are left out here although their frames count as foreign above:
        // this list names code that others brought into the process.
        if (image.isSystem() || insideApp(prefix, image.path)) {
            continue;
        }
        if (const auto name = image.displayName()) {
            // Capped before the list is built, so that the suspect, capped in the same way, is
            // recognised as a duplicate.
            foreignNames.append(capped(*name));
        }
    }
    summary.thirdPartyImages = thirdPartyList(summary.suspectImage, foreignNames);
    return summary;
}

// ---- The plain-text form -------------------------------------------------------------------

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

/// Every line-break character ends a line, so CR LF leaves an empty line between.
QStringList splitLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text.at(i))) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    // The rest after the last break is always added, so empty text gives one empty line and the
    // list is never empty.
    lines.append(text.mid(start));
    return lines;
}

/// The value of the first line that starts with "<key>:"; nothing when that value is empty.
std::optional<QString> headerField(const QStringList& lines, const QString& key)
{
    const QString lead = key + u':';
    for (const auto& line : lines) {
        // The key must stand at the very start of the line, which keeps "Version:" from matching
        // "OS Version:". The search ends at the first hit, even if its value is blank.
        if (line.startsWith(lead)) {
            return usable(line.mid(lead.size()));
        }
    }
    return std::nullopt;
}

// A search that fails is treated like one that finds nothing, so callers need to handle only one
// empty case.
std::optional<RegexMatch> firstReportMatch(const Regex& regex, const QString& text)
{
    const auto found = regex.find(text);
    if (!found.ok()) {
        return std::nullopt;
    }
    return found.value();
}

/// Drops a trailing "[<pid>]" and the blanks before it. Done by hand: a pattern that starts with
/// blanks retries at every blank and takes quadratic time on a long run of them.
QString withoutProcessId(const QString& text)
{
    qsizetype i = text.size();
    // The bracket must be the last character, which holds for header values because headerField
    // trims them. "Tool [512]" becomes "Tool"; "Tool []" and "Tool [a1]" stay whole.
    if (i == 0 || text[i - 1] != u']') {
        return text;
    }
    --i;
    const qsizetype digitsEnd = i;
    while (i > 0 && text[i - 1].isDigit()) {
        --i;
    }
    if (i == digitsEnd || i == 0 || text[i - 1] != u'[') {
        return text;
    }
    --i;
    while (i > 0 && text[i - 1].isSpace()) {
        --i;
    }
    return text.left(i);
}

/// Drops a trailing " + <offset>" from a frame's symbol text, by hand for the same reason.
QString withoutOffset(const QString& text)
{
    // Walks back over digits, blanks, the plus and blanks again, and returns the text unchanged as
    // soon as a part is missing. "main + 42" becomes "main", while "operator+ 4" stays because no
    // blank stands before its plus.
    qsizetype i = text.size();
    const qsizetype end = i;
    while (i > 0 && text[i - 1].isDigit()) {
        --i;
    }
    if (i == end) {
        return text;
    }
    const qsizetype digitsStart = i;
    while (i > 0 && text[i - 1].isSpace()) {
        --i;
    }
    if (i == 0 || text[i - 1] != u'+') {
        return text;
    }
    --i;
    const qsizetype plus = i;
    while (i > 0 && text[i - 1].isSpace()) {
        --i;
    }
    // Blanks are needed on both sides of the plus.
    if (i == plus || digitsStart == plus + 1) {
        return text;
    }
    return text.left(i);
}

// Each of the three patterns is a function-local static, built once on first use and then shared;
// C++ makes that first construction thread-safe.
const Regex& crashedThreadHeading()
{
    static const Regex regex(u"^Thread \\d+ Crashed"_s);
    return regex;
}

// Captures the identifier and the path. The optional "+" stays outside the capture, so the
// identifier can equal the image column of a frame. The path runs from the first slash followed by
// a non-blank to the end of the line, so blanks inside it are kept.
const Regex& imageLine()
{
    static const Regex regex(
        u"^\\s*\\+?0x[0-9a-fA-F]+\\s+-\\s+0x[0-9a-fA-F]+\\s+\\+?(\\S+).*?(\\/\\S.*)$"_s);
    return regex;
}

// Captures the image column and all text after the address, which is either a symbol or another
// address, usually with an offset behind it.
const Regex& frameLine()
{
    static const Regex regex(u"^\\d+\\s+(\\S+)\\s+0x[0-9a-fA-F]+\\s+(.*)$"_s);
    return regex;
}

// A plain-text frame carries no path, so its image is judged by name alone. "dyld" must match
// exactly; the others are prefixes, so versioned library names match too.
bool isSystemFrameImage(const QString& image)
{
    return image.startsWith(u"libsystem_") || image.startsWith(u"libobjc") ||
           image.startsWith(u"libdispatch") || image.startsWith(u"libc++") || image == u"dyld"_s ||
           image.startsWith(u"libdyld") || image.startsWith(kAppleBundlePrefix);
}

// The identifier links an image to the frames, and the file name, already capped, is what the
// summary shows.
struct RecordedImage
{
    QString identifier;
    QString fileName;
};

struct TextFrame
{
    QString image;
    std::optional<QString> symbol;
};

std::optional<CrashReportSummary> parseTextReport(const QString& text)
{
    const QStringList lines = splitLines(text);

    // The process line is what marks text as a report; without it, or when only the process number
    // remains after trimming, there is no summary.
    const auto process = headerField(lines, u"Process"_s);
    if (!process) {
        return std::nullopt;
    }
    const auto app = usable(withoutProcessId(*process));
    if (!app) {
        return std::nullopt;
    }

    CrashReportSummary summary;
    summary.app = capped(*app);
    if (const auto version = headerField(lines, u"Version"_s)) {
        summary.appVersion = capped(*version);
    }
    if (const auto os = headerField(lines, u"OS Version"_s)) {
        summary.osVersion = capped(*os);
    }
    if (const auto exception = headerField(lines, u"Exception Type"_s)) {
        summary.exceptionType = capped(*exception);
    }
    const auto prefix = appBundlePrefix(headerField(lines, u"Path"_s));

    QList<RecordedImage> recorded;
    qsizetype section = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(u"Binary Images:")) {
            section = i;
            break;
        }
    }
    if (section >= 0) {
        for (qsizetype i = section + 1; i < lines.size(); ++i) {
            const auto match = firstReportMatch(imageLine(), lines[i]);
            // The first line that does not have the form of an image ends the list, so later parts
            // of the report are not searched.
            if (!match) {
                break;
            }
            const QString identifier = match->captured(1);
            const QString path = match->captured(2);
            // Only images that are neither the system's nor the app's own are recorded. The
            // suspect lookup below depends on this filter.
            if (identifier.startsWith(kAppleBundlePrefix) || hasSystemPathPrefix(path) ||
                insideApp(prefix, path)) {
                continue;
            }
            recorded.append(RecordedImage{identifier, capped(lastPathComponent(path))});
        }
    }

    QList<TextFrame> frames;
    qsizetype heading = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (firstReportMatch(crashedThreadHeading(), lines[i])) {
            heading = i;
            break;
        }
    }
    if (heading >= 0) {
        for (qsizetype i = heading + 1; i < lines.size(); ++i) {
            const auto match = firstReportMatch(frameLine(), lines[i]);
            if (!match) {
                break;
            }
            // The offset goes first, then the blanks. "0x10a000 + 1234" thus shrinks to
            // "0x10a000", which the next test recognises as a bare address.
            TextFrame frame{match->captured(1),
                            trimmedSpacesAndTabs(withoutOffset(match->captured(2)))};
            // An unsymbolicated frame shows only its address, which tells people nothing.
            if (frame.symbol->isEmpty() || frame.symbol->startsWith(u"0x")) {
                frame.symbol.reset();
            }
            frames.append(frame);
        }
    }

    QList<TextFrame> foreign;
    for (const auto& frame : frames) {
        if (!isSystemFrameImage(frame.image)) {
            foreign.append(frame);
        }
    }
    const QList<TextFrame>& listed = foreign.isEmpty() ? frames : foreign;
    for (qsizetype i = 0; i < listed.size() && i < CrashReportParser::maxListEntries; ++i) {
        summary.topFrames.append(frameText(listed[i].image, listed[i].symbol));
    }

    if (!foreign.isEmpty()) {
        // Looks up the first foreign frame only. If it lies in the app itself, its image was never
        // recorded, nothing matches and no suspect is named, even when a plug-in appears further
        // down.
        for (const auto& image : recorded) {
            if (image.identifier == foreign.first().image) {
                summary.suspectImage = image.fileName;
                break;
            }
        }
    }

    QStringList names;
    for (const auto& image : recorded) {
        names.append(image.fileName);
    }
    summary.thirdPartyImages = thirdPartyList(summary.suspectImage, names);
    return summary;
}

std::optional<CrashReportSummary> parseReportFile(const QString& path, bool noFollow)
{
    const auto bytes = readFileCapped(path, CrashReportParser::maxFileBytes, noFollow);
    if (!bytes.ok()) {
        return std::nullopt;
    }
    const auto text = strictUtf8(*bytes);
    if (!text) {
        return std::nullopt;
    }
    return CrashReportParser::parse(*text);
}

} // namespace

std::optional<CrashReportSummary> CrashReportParser::parse(const QString& text)
{
    // Leading blanks are skipped for the JSON form because its header ends at the first line feed;
    // a blank line in front would otherwise be taken for the header.
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace()) {
        ++start;
    }
    if (start < text.size() && text.at(start) == u'{') {
        return parseJsonReport(QStringView(text).mid(start));
    }
    return parseTextReport(text);
}

std::optional<CrashReportSummary> CrashReportParser::parseFile(const QString& path)
{
    return parseReportFile(path, /*noFollow=*/false);
}

std::optional<CrashReportSummary> CrashReportParser::parseFirstFile(const QStringList& paths)
{
    for (const auto& path : paths) {
        if (auto summary = parseReportFile(path, /*noFollow=*/true)) {
            return summary;
        }
    }
    return std::nullopt;
}

std::optional<CrashReportSummary> CrashReportParser::summaryOf(const CrashRecord& record)
{
    const auto app = usable(record.app);
    if (!app) {
        return std::nullopt;
    }
    CrashReportSummary summary;
    summary.app = capped(*app);
    if (record.version) {
        summary.appVersion = capped(*record.version);
    }
    if (record.signal) {
        summary.exceptionType = capped(*record.signal);
    }
    // The C and C++ runtimes and the loader sit under most crashes; the first frame of other
    // code says more, as the system libraries' frames are passed over in a report.
    const auto isRuntime = [](const QString& frame) {
        // Compared with the start of each frame's text. The endings "-" and ".so" keep the C
        // library apart from others: "libc-2.31.so" and "libc.so.6" match, "libcrypto.so" does
        // not.
        static constexpr std::array<QStringView, 7> kRuntimePrefixes = {
            u"libc.so",  u"libc-",      u"libstdc++", u"ld-linux",
            u"libgcc_s", u"libpthread", u"linux-vdso"};
        return std::any_of(kRuntimePrefixes.cbegin(), kRuntimePrefixes.cend(),
                           [&frame](QStringView prefix) { return frame.startsWith(prefix); });
    };
    QStringList foreign;
    for (const QString& frame : record.frames) {
        if (!isRuntime(frame)) {
            foreign.append(frame);
        }
    }
    // A crash wholly inside the runtime still shows its frames instead of an empty list.
    const QStringList& shown = foreign.isEmpty() ? record.frames : foreign;
    for (const QString& frame : shown.mid(0, maxListEntries)) {
        summary.topFrames.append(capped(frame));
    }
    return summary;
}

} // namespace olvane
