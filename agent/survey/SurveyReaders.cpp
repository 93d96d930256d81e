// SurveyReaders: the other system's survey texts read as its tools print them.
#include "agent/survey/SurveyReaders.h"

#include "agent/survey/ToolMatching.h"
#include "os/PropertyList.h"

#include <QStringList>

namespace olvane::agent::SurveyAssembler {

namespace {

using namespace Qt::StringLiterals;

/// Lines split at every kind of line end; empty lines dropped.
QStringList linesOf(const QString& text)
{
    QStringList lines;
    QString line;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // "\r\n" ends a line twice; the second end finds an empty line, which is dropped. All
        // these characters are single UTF-16 units, so looking at one QChar at a time is enough.
        if (u == u'\n' || u == u'\r' || u == u'\v' || u == u'\f' || u == 0x85 || u == 0x2028 ||
            u == 0x2029) {
            if (!line.isEmpty()) {
                lines.append(line);
            }
            line.clear();
        } else {
            line.append(c);
        }
    }
    if (!line.isEmpty()) {
        lines.append(line);
    }
    return lines;
}

QString trimmed(const QString& text, const QString& characters)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && characters.contains(text[from])) {
        ++from;
    }
    // Stops at `from`, so a text made up only of such characters gives an empty string and never a
    // negative length.
    while (to > from && characters.contains(text[to - 1])) {
        --to;
    }
    return text.mid(from, to - from);
}

std::optional<QString> textItem(plist_t dictionary, const char* key)
{
    return PropertyList::text(plist_dict_get_item(dictionary, key)).toOptional();
}

/// The dictionaries of an array item; anything else counts as none.
QList<plist_t> dictionariesOf(plist_t dictionary, const char* key)
{
    // The nodes are borrowed from the parsed tree, not copied: they are valid only while its
    // document lives, and the caller must not free them.
    QList<plist_t> items;
    const plist_t node = plist_dict_get_item(dictionary, key);
    if (!node || plist_get_node_type(node) != PLIST_ARRAY) {
        return items;
    }
    for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
        const plist_t item = plist_array_get_item(node, i);
        if (item && plist_get_node_type(item) == PLIST_DICT) {
            items.append(item);
        }
    }
    return items;
}

} // namespace

// Splits at the first separator only, so "a: b:c" gives "a" and "b:c", and a server address keeps
// its own colons. A line without the separator gives none, and the parsers here skip it.
std::optional<std::pair<QString, QString>> splitKeyValue(const QString& line, QChar separator)
{
    const qsizetype at = line.indexOf(separator);
    if (at < 0) {
        return std::nullopt;
    }
    const QString blanks = u" \t"_s;
    return std::pair{trimmed(line.left(at), blanks), trimmed(line.mid(at + 1), blanks)};
}

std::optional<ProfilesEnrolment> parseEnrolmentStatus(const QString& text)
{
    std::optional<bool> viaDep;
    std::optional<QString> enrolment;
    std::optional<QString> server;
    for (const QString& line : linesOf(text)) {
        const auto pair = splitKeyValue(line, u':');
        if (!pair) {
            continue;
        }
        const QString key = pair->first.toLower();
        if (key == u"enrolled via dep"_s) {
            viaDep = pair->second.toLower().startsWith(u"yes"_s);
        } else if (key == u"mdm enrollment"_s) {
            enrolment = pair->second.toLower();
        } else if (key == u"mdm server"_s) {
            server = normalisedHost(pair->second);
        }
    }
    // Both lines must have been found; with one missing the enrolment is unknown, which is not the
    // same as not enrolled. The server line is optional.
    if (!viaDep || !enrolment) {
        return std::nullopt;
    }
    ProfilesEnrolment result;
    result.viaAppleBusiness = *viaDep;
    // The value was lower-cased above, so "Yes (User Approved)" gives enrolled and approved, and a
    // plain "Yes" enrolled only. Without the "yes" the server is dropped, while viaAppleBusiness
    // is kept either way.
    if (enrolment->startsWith(u"yes"_s)) {
        result.enrolled = true;
        result.userApproved = enrolment->contains(u"user approved"_s);
        result.serverHost = server;
    }
    return result;
}

std::optional<AppleBusinessRecord> parseAppleBusinessRecord(const QString& text)
{
    AppleBusinessRecord record;
    for (const QString& line : linesOf(text)) {
        const auto pair = splitKeyValue(line, u'=');
        if (!pair) {
            continue;
        }
        QString value = pair->second;
        // The semicolon has to go before the quotes: trimming from the end would stop at it and
        // leave the closing quote in the value.
        if (value.endsWith(u';')) {
            value.chop(1);
        }
        value = trimmed(value, u"\" "_s);
        if (pair->first == u"OrganizationName"_s) {
            record.organisation = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
        } else if (pair->first == u"ConfigurationURL"_s) {
            record.serverHost = normalisedHost(value);
        }
    }
    // One of the two values is enough for a record; a text with neither counts as no record at
    // all.
    if (!record.organisation && !record.serverHost) {
        return std::nullopt;
    }
    return record;
}

std::optional<InstalledProfiles> parseInstalledProfiles(const QByteArray& propertyList)
{
    // Owns the tree that `root` and the nodes below it point into, so it must live until the loops
    // are done. The result holds strings, not nodes.
    const PropertyList::Document document = PropertyList::parse(propertyList);
    const plist_t root = document.get();
    if (!root || plist_get_node_type(root) != PLIST_DICT) {
        return std::nullopt;
    }
    InstalledProfiles result;
    for (const plist_t profile : dictionariesOf(root, "_computerlevel")) {
        const auto identifier = textItem(profile, "ProfileIdentifier");
        if (!identifier) {
            continue;
        }
        result.profiles.append({*identifier, textItem(profile, "ProfileOrganization")});
        for (const plist_t payload : dictionariesOf(profile, "ProfileItems")) {
            // The first host found wins, and later payloads are passed over. A payload without a
            // type is skipped too, because an empty optional never equals a string.
            if (result.mdmServerHost || textItem(payload, "PayloadType") != u"com.apple.mdm"_s) {
                continue;
            }
            const plist_t content = plist_dict_get_item(payload, "PayloadContent");
            if (content && plist_get_node_type(content) == PLIST_DICT) {
                if (const auto url = textItem(content, "ServerURL")) {
                    result.mdmServerHost = normalisedHost(*url);
                }
            }
        }
    }
    return result;
}

// The phrase may stand anywhere in the text, so what follows it does not matter. A text with
// neither phrase gives none, not false.
std::optional<bool> parseFileVaultStatus(const QString& text)
{
    if (text.contains(u"FileVault is On"_s)) {
        return true;
    }
    if (text.contains(u"FileVault is Off"_s)) {
        return false;
    }
    return std::nullopt;
}

std::optional<bool> parseTrueFalse(const QString& text)
{
    // The whole answer has to be the word: " TRUE\n" gives true, but "true." gives none.
    const QString word = trimmed(text, u" \t\n\r\v\f"_s).toLower();
    if (word == u"true"_s) {
        return true;
    }
    if (word == u"false"_s) {
        return false;
    }
    return std::nullopt;
}

std::optional<bool> parseActivationLock(const QString& text)
{
    for (const QString& line : linesOf(text)) {
        const auto pair = splitKeyValue(line, u':');
        if (!pair || pair->first != u"Activation Lock Status"_s) {
            continue;
        }
        const QString value = pair->second.toLower();
        if (value == u"enabled"_s) {
            return true;
        }
        if (value == u"disabled"_s) {
            return false;
        }
        // The first status line decides: a value other than the two known ones means unknown, and
        // later lines are not tried.
        return std::nullopt;
    }
    return std::nullopt;
}

QString enrolledToolId(const ManagementSignatureList& list, const QString& host)
{
    const QString wanted = host.toLower();
    for (const ManagementSignature& signature : list.signatures) {
        if (!signature.mac) {
            continue;
        }
        for (const QString& pattern : signature.mac->mdmHosts) {
            const QString lower = pattern.toLower();
            // For "*.mdm.test", mid(2) is "mdm.test" and covers the domain itself, while mid(1) is
            // ".mdm.test", whose dot lets "eu.mdm.test" match but not "xmdm.test". A pattern
            // without "*." must equal the host.
            const bool covers = lower.startsWith(u"*."_s)
                                    ? wanted == lower.mid(2) || wanted.endsWith(lower.mid(1))
                                    : wanted == lower;
            if (covers) {
                // The first signature that covers the host gives the id, so the list's order
                // decides when patterns overlap.
                return signature.id;
            }
        }
    }
    return u"unknown"_s;
}

ManagementSurvey::Enrolment enrolmentFrom(const std::optional<ProfilesEnrolment>& status,
                                          const std::optional<InstalledProfiles>& profiles,
                                          const std::optional<AppleBusinessRecord>& record,
                                          const ManagementSignatureList& list)
{
    ManagementSurvey::Enrolment enrolment;
    if (record) {
        enrolment.organisation = record->organisation;
    }
    // The organisation is already set, so it is kept even when the enrolment is unknown.
    if (!status) {
        return enrolment;
    }
    enrolment.enrolled = status->enrolled;
    enrolment.viaAppleBusiness = status->viaAppleBusiness;
    enrolment.userApproved = status->userApproved;
    // The flags are known here, but the server and the tool stay absent: a host named by a profile
    // or the record does not count without an enrolment.
    if (!status->enrolled) {
        return enrolment;
    }
    // The status text is asked first, then the installed profiles, and the record only when
    // neither names a host.
    if (status->serverHost) {
        enrolment.serverHost = status->serverHost;
    } else if (profiles && profiles->mdmServerHost) {
        enrolment.serverHost = profiles->mdmServerHost;
    } else if (record && record->serverHost) {
        enrolment.serverHost = record->serverHost;
    }
    // An enrolled computer gets a tool id in every case: with no host known it is "unknown", the
    // same as for a host that no signature covers.
    enrolment.toolId =
        enrolment.serverHost ? enrolledToolId(list, *enrolment.serverHost) : u"unknown"_s;
    return enrolment;
}

} // namespace olvane::agent::SurveyAssembler
