// SystemWords: the words this computer's texts use where the design named another desktop system.
#include "os/SystemWords.h"

#include "base/files/Files.h"
#include "os/MachineFacts.h"
#include "os/MachineNames.h"

#include <array>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Reviewed: where the name of the system itself is wanted (a module's title, the chat's word for
// the system area) the name stands in; where a version or updates of it are meant, "system" reads
// better than the distribution's long name.
constexpr std::array<SystemWord, 20> kWords = {{
    {u"System Settings", u"Settings"},
    {u"System Information", u"system information"},
    {u"menu bar", u"tray"},
    {u"Menu bar", u"Tray"},
    {u"Safari", u"your browser"},
    {u"Finder", u"Files"},
    {u"Apple Intelligence", u"On-device AI"},
    {u"Apple Mail", u"Thunderbird"},
    {u"the Keychain", u"the keyring"},
    {u"Apple Business", u"automated device enrolment"},
    // The controls Debian answers for with its own: APT's signatures, ClamAV, dm-crypt, a
    // firewall that drops what it does not allow.
    {u"Gatekeeper", u"APT's signature check"},
    {u"XProtect", u"ClamAV"},
    {u"FileVault", u"disk encryption"},
    {u"Stealth mode", u"Dropping unrequested traffic"},
    {u"stealth mode", u"dropping unrequested traffic"},
    {u"networkQuality", u"the speed test"},
    {u"macOS updates", u"system updates"},
    {u"macOS version", u"system version"},
    {u"macOS", SystemWords::kSystemName},
    {u"Mac", u"computer"},
}};

// A few hundred bytes on every distribution.
constexpr qint64 kNameFileCap = 64 * 1024;

bool wordCharacter(QStringView text, qsizetype index)
{
    return index >= 0 && index < text.size() && text[index].isLetterOrNumber();
}

/// The entry whose phrase starts at `index` as whole words.
const SystemWord* wordAt(QStringView text, qsizetype index)
{
    if (wordCharacter(text, index - 1)) {
        return nullptr;
    }
    for (const SystemWord& word : kWords) {
        if (text.mid(index).startsWith(word.designed) &&
            !wordCharacter(text, index + word.designed.size())) {
            return &word;
        }
    }
    return nullptr;
}

} // namespace

std::span<const SystemWord> SystemWords::table()
{
    return kWords;
}

QString SystemWords::rephrase(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (const SystemWord* word = wordAt(text, i)) {
            out += word->here == kSystemName ? systemName() : word->here.toString();
            i += word->designed.size();
        } else {
            out += text[i];
            ++i;
        }
    }
    return out;
}

std::optional<SystemWord> SystemWords::firstDesigned(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (const SystemWord* word = wordAt(text, i)) {
            return *word;
        }
    }
    return std::nullopt;
}

QString SystemWords::systemName()
{
    static const QString name = systemNameUnder(systemRoot());
    return name;
}

QString SystemWords::systemNameUnder(const QString& root)
{
    for (const QString& file : {u"/etc/os-release"_s, u"/usr/lib/os-release"_s}) {
        const Result<QByteArray> text = readFileCapped(root + file, kNameFileCap, false);
        if (!text) {
            continue;
        }
        const std::optional<QString> name = shellAssignment(*text, u"NAME"_s);
        return name && !name->isEmpty() ? *name : u"Linux"_s;
    }
    return u"Linux"_s;
}

} // namespace olvane
