// The shared device helpers: the monitoring tool's wording, version facts and the transient-error
// test.
#include "shared/device/DeviceHelpers.h"

#include "base/text/Regex.h"
#include "base/text/Trim.h"
#include "os/MachineFacts.h"
#include "os/MainBundle.h"

#include <algorithm>
#include <array>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Decides which words about the monitoring tool may reach the person, and answers small questions
// about the system, the running program and failed transfers. Text from the agent is not passed on
// by default: it must equal a listed sentence or begin with the installed wording, and in the
// second case the sentence is rebuilt from a version that passed the shape check. The only state
// kept is a few constant tables, built on first use.
constexpr qsizetype kMaxLevelVersionLength = 32;
constexpr qsizetype kMaxVersionExtraLength = 20;
// Length of "Installed Level " with its trailing blank: 9 + 1 + 5 + 1 = 16. It must change
// together with the prefix tested in levelResultText().
constexpr qsizetype kInstalledLevelPrefixLength = 16;

const Regex& levelVersionPattern()
{
    static const Regex pattern(u"[0-9A-Za-z][0-9A-Za-z.\\-]*"_s);
    return pattern;
}

} // namespace

// The length is checked before the pattern runs, and a pattern that fails to run counts as no
// match, so a doubtful text is refused.
bool isLevelVersionLike(const QString& text)
{
    return !text.isEmpty() && text.size() <= kMaxLevelVersionLength &&
           levelVersionPattern().matches(text).valueOr(false);
}

std::optional<QString> levelVersionText(const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    const QString trimmed = trimmedWhitespaceAndNewlines(*text);
    if (!isLevelVersionLike(trimmed)) {
        return std::nullopt;
    }
    // Zeros and dots alone say nothing about a version: "0.0.0" gives nothing, "0.0.1" is kept.
    // Empty text was refused above; all_of would be true for it.
    if (std::all_of(trimmed.begin(), trimmed.end(),
                    [](QChar c) { return c == u'0' || c == u'.'; })) {
        return std::nullopt;
    }
    return trimmed;
}

QString installedLevelText(const std::optional<QString>& version)
{
    if (!version || version->isEmpty()) {
        return u"Installed Level"_s;
    }
    return u"Installed Level "_s + *version;
}

// Compared whole and exactly, so a sentence reworded in the agent must be reworded here too, or
// levelResultText() drops it.
const QSet<QString>& knownLevelMessages()
{
    static const QSet<QString> messages = {
        u"Couldn't install Level. Try again, or ask your IT team."_s,
        u"Couldn't uninstall Level. Try again, or ask your IT team."_s,
        u"Couldn't install Level: the download didn't check out. Try again later."_s,
        u"Couldn't uninstall Level: its files didn't check out. Ask your IT team."_s,
        u"That doesn't look like a Level install key."_s,
        u"Only an administrator of this computer can install Level."_s,
        u"Only an administrator of this computer can uninstall Level."_s,
        u"Olvane's background helper isn't responding. Try again in a minute."_s,
        u"Background agent not responding"_s,
        u"Level isn't available for this computer."_s,
        u"Level is already being installed."_s,
        u"Level is busy. Try again in a minute."_s,
        u"Couldn't get the install key from Olvane. Try again later."_s,
        u"Couldn't install Level: a newer Level is already installed."_s,
        u"Couldn't install Level: it needs software this computer doesn't have. Ask your IT "
        u"team."_s,
        u"Couldn't install Level: its package couldn't be set up on this computer. Ask your IT "
        u"team."_s,
        u"An install of Level was cut short and Olvane couldn't finish or remove it. Ask your "
        u"IT team."_s,
    };
    return messages;
}

std::optional<QString> levelResultText(const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    if (knownLevelMessages().contains(*text)) {
        return *text;
    }
    static const QSet<QString> outcomes = {
        u"Level is already installed and running."_s,
        u"Uninstalled Level"_s,
        u"Level is uninstalled, but this computer didn't let Olvane remove its folder. Delete "
        u"/opt/level to finish."_s,
        u"Installed Level"_s,
        u"Olvane finished setting up Level, whose install had been cut short."_s,
        u"Olvane removed an install of Level that had been cut short."_s,
    };
    if (outcomes.contains(*text)) {
        return *text;
    }
    // The bare "Installed Level" has no trailing blank, so the list above catches it. Here
    // "Installed Level 2.1.0" yields "2.1.0" and comes back unchanged, while "Installed Level ?!"
    // loses its tail and becomes plain "Installed Level".
    if (text->startsWith(u"Installed Level ")) {
        return installedLevelText(levelVersionText(text->mid(kInstalledLevelPrefixLength)));
    }
    return std::nullopt;
}

QString macOSVersionExtra()
{
    return macOSVersionExtra(systemRoot() + u"/System/Library/CoreServices/SystemVersion.plist"_s);
}

QString macOSVersionExtra(const QString& systemVersionFile)
{
    const auto extra = MainBundle::readInfoString(systemVersionFile, u"ProductVersionExtra"_s);
    if (!extra) {
        return {};
    }
    // Trimming comes first, so outer blanks do not use up the 20 characters.
    return trimmedWhitespaceAndNewlines(*extra).left(kMaxVersionExtraLength);
}

std::optional<QString> appShortVersion()
{
    auto version = MainBundle::infoString(u"CFBundleShortVersionString"_s);
    if (!version || version->isEmpty()) {
        return std::nullopt;
    }
    return version;
}

bool isTransientNetworkError(std::optional<int> urlErrorCode)
{
    // notConnectedToInternet, networkConnectionLost, timedOut, cannotFindHost,
    // cannotConnectToHost, dnsLookupFailed, internationalRoamingOff, dataNotAllowed,
    // callIsActive, secureConnectionFailed, badServerResponse, resourceUnavailable.
    static constexpr std::array<int, 12> kTransient = {-1009, -1005, -1001, -1003, -1004, -1006,
                                                       -1018, -1020, -1019, -1200, -1011, -1008};
    // No code gives false; -1001 gives true, -999 false. The array's size must equal the number of
    // codes listed: a spare slot would hold 0 and make code 0 transient.
    return urlErrorCode &&
           std::find(kTransient.begin(), kTransient.end(), *urlErrorCode) != kTransient.end();
}

} // namespace olvane
