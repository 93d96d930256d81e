// Appcast: feed parsing, version order and the bundle's updater settings.
#include "agent/updates/Appcast.h"

#include "os/MainBundle.h"

#include <QSet>
#include <QXmlStreamReader>

#include <cstdlib>
#include <string>

namespace olvane::agent::updates {

using namespace Qt::StringLiterals;

namespace {

// Turns a bundle's settings and an update feed into the release to offer, and compares package
// versions and contents. parseAppcast reduces the feed to usable items, and newestApplicable picks
// the newest one that the installed version and the system allow, using compareVersions. The two
// version orders are not interchangeable: compareVersions reads plain release numbers, whereas
// compareDebianVersions follows dpkg, where "~" sorts even before the end of the text. Nothing is
// remembered between calls. Faults in the settings or the feed's XML come back as failures with a
// sentence, while single unusable items are dropped silently.
struct VersionPiece
{
    bool number = false;
    QString text;
};

QList<VersionPiece> versionPieces(const QString& version)
{
    QList<VersionPiece> pieces;
    VersionPiece current;
    bool open = false;
    // Ends the piece under way, if one has begun. Neighbouring separators therefore give no empty
    // piece: "1..2" has the same pieces as "1.2".
    const auto close = [&] {
        if (open) {
            pieces.append(current);
        }
        current = {};
        open = false;
    };
    for (const QChar c : version) {
        if (c == u'.' || c == u'-' || c == u'+' || c == u'~') {
            close();
            continue;
        }
        const bool digit = c >= u'0' && c <= u'9';
        // A change between digits and other characters ends a piece just as a separator does, so
        // "1.10b2" gives 1, 10, b and 2.
        if (open && digit != current.number) {
            close();
        }
        current.number = digit;
        current.text.append(c);
        open = true;
    }
    close();
    return pieces;
}

int compareNumberTexts(QString a, QString b)
{
    // Any length: leading zeros off, then the longer is larger.
    while (a.size() > 1 && a.startsWith(u'0')) {
        a.remove(0, 1);
    }
    while (b.size() > 1 && b.startsWith(u'0')) {
        b.remove(0, 1);
    }
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    // With equal lengths, comparing digit by digit gives the same order as comparing values, and
    // no number is too long for it. "007" and "7" are equal by now, and "000" has kept one zero.
    return a.compare(b);
}

/// The name of a feed element without its namespace prefix.
QString localName(const QXmlStreamReader& reader)
{
    return reader.name().toString();
}

/// dpkg's weight of a character outside a digit run.
int debianOrder(char c)
{
    if (c >= '0' && c <= '9') {
        return 0;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        return c;
    }
    // Lower than the 0 that stands for the end of the text, so "1.0~rc1" comes before "1.0".
    if (c == '~') {
        return -1;
    }
    // Adding 256 puts other signs after every letter: "+" is 43 + 256 = 299, while "z" is 122. The
    // end of the text weighs 0, as a digit does.
    return c ? int(static_cast<unsigned char>(c)) + 256 : 0;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/// One part (upstream or revision) in dpkg's order: alternating runs of non-digits, compared
/// character by character, and digits, compared as numbers.
int compareDebianPart(const std::string& left, const std::string& right)
{
    const char* a = left.c_str();
    const char* b = right.c_str();
    while (*a || *b) {
        // Goes on while either side is at a non-digit. If the other side has ended or reached a
        // digit, its weight of 0 differs from that of any non-digit, so the function returns and
        // neither pointer steps past its terminator.
        while ((*a && !isDigit(*a)) || (*b && !isDigit(*b))) {
            const int ac = debianOrder(*a);
            const int bc = debianOrder(*b);
            if (ac != bc) {
                return ac - bc;
            }
            ++a;
            ++b;
        }
        // Leading zeros carry no weight, so "1.01" equals "1.1", and an empty part equals "0".
        while (*a == '0') {
            ++a;
        }
        while (*b == '0') {
            ++b;
        }
        // The first differing digit decides only when both runs are equally long; otherwise the
        // longer run is the larger number. For "10" against "9" the difference noted is -8, but
        // the left side still has a digit, so the result is 1.
        int firstDifference = 0;
        while (isDigit(*a) && isDigit(*b)) {
            if (!firstDifference) {
                firstDifference = *a - *b;
            }
            ++a;
            ++b;
        }
        if (isDigit(*a)) {
            return 1;
        }
        if (isDigit(*b)) {
            return -1;
        }
        if (firstDifference) {
            return firstDifference;
        }
    }
    return 0;
}

struct DebianVersion
{
    unsigned long long epoch = 0;
    std::string upstream;
    std::string revision;
};

DebianVersion debianVersion(const QString& text)
{
    std::string rest = text.trimmed().toStdString();
    DebianVersion version;
    // The first colon ends the epoch and the last hyphen starts the revision: "1:2.0-rc1-3" gives
    // 1, "2.0-rc1" and "3". Without a colon the epoch is 0, and without a hyphen the revision is
    // empty.
    if (const auto colon = rest.find(':'); colon != std::string::npos) {
        version.epoch = std::strtoull(rest.substr(0, colon).c_str(), nullptr, 10);
        rest = rest.substr(colon + 1);
    }
    if (const auto dash = rest.rfind('-'); dash != std::string::npos) {
        version.revision = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
    }
    version.upstream = rest;
    return version;
}

int sign(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

} // namespace

int compareDebianVersions(const QString& a, const QString& b)
{
    const DebianVersion left = debianVersion(a);
    const DebianVersion right = debianVersion(b);
    // The epoch outranks everything after it, so "1:1.0" is newer than "9.0".
    if (left.epoch != right.epoch) {
        return left.epoch < right.epoch ? -1 : 1;
    }
    if (const int upstream = compareDebianPart(left.upstream, right.upstream); upstream != 0) {
        // The parts compare to raw character differences such as -8, which are brought down to -1,
        // 0 or 1 for callers.
        return sign(upstream);
    }
    return sign(compareDebianPart(left.revision, right.revision));
}

int compareVersions(const QString& a, const QString& b)
{
    const QList<VersionPiece> left = versionPieces(a);
    const QList<VersionPiece> right = versionPieces(b);
    const qsizetype count = std::max(left.size(), right.size());
    // Stands in for the pieces the shorter version lacks, so "1.2" equals "1.2.0".
    const VersionPiece zero{true, u"0"_s};
    for (qsizetype i = 0; i < count; ++i) {
        const VersionPiece& l = i < left.size() ? left[i] : zero;
        const VersionPiece& r = i < right.size() ? right[i] : zero;
        // A number ranks above a word at the same place. In "1.2b1" against "1.2" the "b" meets
        // the filling zero, which makes the beta the older one.
        if (l.number != r.number) {
            return l.number ? 1 : -1;
        }
        const int order = l.number ? compareNumberTexts(l.text, r.text) : l.text.compare(r.text);
        if (order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    return 0;
}

Result<QList<AppcastItem>> parseAppcast(const QByteArray& feed)
{
    QXmlStreamReader reader(feed);
    QList<AppcastItem> items;
    bool sawRss = false;
    std::optional<AppcastItem> item;
    bool enclosureOk = false;
    bool hasEnclosure = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QString name = localName(reader);
            // Any namespace at all marks an element as the framework's; neither the prefix nor the
            // address is looked at.
            const bool framework = !reader.namespaceUri().isEmpty();
            // The first element has to be the RSS root. Another XML document, such as a web page,
            // is refused here rather than passing for a feed without updates.
            if (!sawRss) {
                if (name != u"rss"_s) {
                    return Result<QList<AppcastItem>>::failure(u"feed"_s,
                                                               u"The update feed isn't RSS"_s);
                }
                sawRss = true;
                continue;
            }
            if (name == u"item"_s && !framework) {
                // The flags start afresh with the item, so a good enclosure in the previous item
                // cannot vouch for this one.
                item = AppcastItem();
                enclosureOk = false;
                hasEnclosure = false;
                continue;
            }
            // Elements outside an item, such as the channel's own title, are of no interest.
            if (!item) {
                continue;
            }
            if (name == u"enclosure"_s && !framework) {
                hasEnclosure = true;
                const QXmlStreamAttributes attributes = reader.attributes();
                item->url = QUrl(attributes.value(u"url"_s).toString(), QUrl::StrictMode);
                bool whole = false;
                item->length = attributes.value(u"length"_s).toLongLong(&whole);
                for (const QXmlStreamAttribute& attribute : attributes) {
                    const QString key = attribute.name().toString();
                    if (attribute.namespaceUri().isEmpty()) {
                        continue;
                    }
                    if (key == u"edSignature"_s) {
                        item->edSignature = attribute.value().toString().trimmed();
                    } else if (key == u"version"_s && item->version.isEmpty()) {
                        // The attribute fills only an empty field, whereas a version element
                        // assigns over what is there. The element therefore wins whichever of the
                        // two comes first.
                        item->version = attribute.value().toString().trimmed();
                    } else if (key == u"shortVersionString"_s && item->displayVersion.isEmpty()) {
                        item->displayVersion = attribute.value().toString().trimmed();
                    }
                }
                // A missing or garbled length leaves whole false. The address has to carry its own
                // scheme, as there is no base to resolve a relative one against.
                enclosureOk =
                    whole && item->length > 0 && item->url.isValid() && !item->url.isRelative();
                continue;
            }
            if (framework && name == u"informationalUpdate"_s) {
                item->informationOnly = true;
                // Passes over the whole element, so versions listed inside it are not mistaken for
                // the item's own.
                reader.skipCurrentElement();
                continue;
            }
            if (framework && (name == u"version"_s || name == u"shortVersionString"_s ||
                              name == u"minimumSystemVersion"_s)) {
                const QString text =
                    reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
                if (name == u"version"_s) {
                    item->version = text;
                } else if (name == u"shortVersionString"_s) {
                    item->displayVersion = text;
                } else if (!text.isEmpty()) {
                    // An empty element sets no minimum, so the item stays open to every system.
                    item->minimumSystemVersion = text;
                }
            }
        } else if (token == QXmlStreamReader::EndElement && item &&
                   localName(reader) == u"item"_s && reader.namespaceUri().isEmpty()) {
            // An item with nothing to download becomes a notice, which frees it from the enclosure
            // test below. One whose enclosure is malformed is dropped, unless the feed itself
            // marked it as informational.
            if (!hasEnclosure) {
                item->informationOnly = true;
            }
            if (!item->version.isEmpty() && (item->informationOnly || enclosureOk)) {
                if (item->displayVersion.isEmpty()) {
                    item->displayVersion = item->version;
                }
                items.append(*item);
            }
            item.reset();
        }
    }
    // Malformed XML refuses the whole feed, including items already collected, because a feed cut
    // off halfway could lack the newest release.
    if (reader.hasError() || !sawRss) {
        return Result<QList<AppcastItem>>::failure(
            u"feed"_s, u"The update feed couldn't be read: "_s +
                           (reader.hasError() ? reader.errorString() : u"empty"_s));
    }
    return items;
}

std::optional<AppcastItem> newestApplicable(const QList<AppcastItem>& items,
                                            const QString& installed,
                                            const std::optional<QString>& systemVersion)
{
    std::optional<AppcastItem> best;
    for (const AppcastItem& item : items) {
        // An unknown system version rules out every item that states a minimum. A known one must
        // reach it: "13.6" fails a minimum of "14.0", while "14" meets it.
        if (item.minimumSystemVersion &&
            (!systemVersion || compareVersions(*systemVersion, *item.minimumSystemVersion) < 0)) {
            continue;
        }
        // An equal version is skipped as well, so neither a reinstall nor a downgrade is offered.
        if (compareVersions(item.version, installed) <= 0) {
            continue;
        }
        // Only a strictly newer item replaces the best so far, so between equal versions the one
        // earlier in the feed stays.
        if (!best || compareVersions(item.version, best->version) > 0) {
            best = item;
        }
    }
    return best;
}

Result<UpdateSettings> readUpdateSettings(const QString& bundlePath)
{
    const QString plist = bundlePath + u"/Contents/Info.plist"_s;
    const auto fail = [](const QString& sentence) {
        return Result<UpdateSettings>::failure(u"settings"_s, sentence);
    };
    UpdateSettings settings;
    const std::optional<QString> feed = MainBundle::readInfoString(plist, u"SUFeedURL"_s);
    if (!feed) {
        // This code differs from the other failures here, which lets AgentUpdater::start report
        // updates as disabled rather than failed.
        return Result<UpdateSettings>::failure(kNoUpdateFeed,
                                               u"The app bundle names no update feed"_s);
    }
    settings.feedURL = QUrl(*feed, QUrl::StrictMode);
    if (!settings.feedURL.isValid() || settings.feedURL.scheme() != u"https"_s ||
        settings.feedURL.host().isEmpty()) {
        return fail(u"The update feed's address isn't https: "_s + *feed);
    }
    const std::optional<QString> key = MainBundle::readInfoString(plist, u"SUPublicEDKey"_s);
    if (!key) {
        return fail(u"The app bundle has no update signing key"_s);
    }
    // The option refuses a key with stray characters; by default the decoder would skip them and
    // might still arrive at 32 bytes.
    const auto decoded = QByteArray::fromBase64Encoding(key->trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32) {
        return fail(u"The app bundle's update signing key isn't a 32-byte Ed25519 key"_s);
    }
    settings.publicKey = decoded.decoded;
    settings.installedVersion =
        MainBundle::readInfoString(plist, u"CFBundleShortVersionString"_s).value_or(QString());
    // newestApplicable compares against this version. An empty one would act as zero and make
    // nearly every release look newer.
    if (settings.installedVersion.isEmpty()) {
        return fail(u"The app bundle has no version"_s);
    }
    if (const auto interval = MainBundle::readInfoString(plist, u"SUScheduledCheckInterval"_s)) {
        // Text that is not a whole number leaves the default interval in place, and a number below
        // the shortest interval is raised to it.
        bool ok = false;
        const qint64 seconds = interval->toLongLong(&ok);
        if (ok) {
            settings.checkIntervalSeconds =
                std::max(seconds, UpdateSettings::kShortestCheckInterval);
        }
    }
    return settings;
}

QStringList missingPackageFiles(const QByteArray& listing, const QStringList& required)
{
    QSet<QString> files;
    for (const QByteArray& line : listing.split('\n')) {
        // "-rwxr-xr-x root/root 1234 2026-01-01 00:00 ./opt/x": the path follows the time.
        const qsizetype at = line.indexOf(" ./");
        // The leading "-" marks a regular file in the listing, so a folder or a link at a required
        // path does not count as present.
        if (!line.startsWith('-') || at < 0) {
            continue;
        }
        // Skips the space and the dot but keeps the slash: " ./opt/x" becomes "/opt/x". The
        // required paths therefore have to be absolute to match.
        files.insert(QString::fromUtf8(line.mid(at + 2)));
    }
    // Keeps the order of the required paths; an empty result means that all of them are in the
    // package.
    QStringList missing;
    for (const QString& path : required) {
        if (!files.contains(path)) {
            missing.append(path);
        }
    }
    return missing;
}

} // namespace olvane::agent::updates
