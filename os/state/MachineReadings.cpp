// MachineReadings: memory, the startup volume, os-release, the local address, the firewall front
// ends and the root file system's dm-crypt mapping.
#include "os/state/MachineReadings.h"

#include "base/files/Files.h"
#include "os/MachineFacts.h"
#include "os/process/ProcessRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>

#include <algorithm>

namespace olvane {

namespace {

using namespace Qt::StringLiterals;

// Turns system files and tool output into readings of memory, volume, version, address, firewall
// and disk encryption. The parsers take text already read, and thin wrappers add the root prefix
// and read the file, so parsing does not depend on where the text came from. The firewall reading
// asks three front ends in turn and merges their answers into yes, no or not known. The encryption
// check finds the device mounted at "/" and follows the devices beneath it through sysfs.
constexpr qint64 kSmallFileCap = 256 * 1024;
constexpr int kMaxDeviceDepth = 16;

/// A /proc/meminfo value ("MemTotal:  16318480 kB") in bytes.
std::optional<double> meminfoValue(const QByteArray& text, const QByteArray& key)
{
    for (const QByteArray& line : text.split('\n')) {
        // The colon belongs to the match and the key must start the line, so "Cached" finds
        // "Cached:" but not "SwapCached:".
        if (!line.startsWith(key + ':')) {
            continue;
        }
        // simplified() folds the padding, so the sample line gives "16318480" and "kB", and the
        // result is 16318480 * 1024 = 16710123520 bytes.
        const QList<QByteArray> parts = line.mid(key.size() + 1).simplified().split(' ');
        bool ok = false;
        const double value = parts.value(0).toDouble(&ok);
        // The first line with the key decides: if its number is malformed the search ends instead
        // of trying later lines.
        if (!ok || value < 0) {
            return std::nullopt;
        }
        return parts.value(1) == "kB" ? value * 1024.0 : value;
    }
    return std::nullopt;
}

std::optional<QByteArray> readSmall(const QString& path)
{
    const Result<QByteArray> bytes = readFileHead(path, kSmallFileCap);
    if (!bytes) {
        return std::nullopt;
    }
    return *bytes;
}

// Strips one pair of matching quotes. The size test keeps a lone quote from counting as its own
// pair, and mismatched quotes stay as they are. The last trim makes a value of quoted blanks
// empty.
QString unquoted(QByteArray value)
{
    value = value.trimmed();
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.mid(1, value.size() - 2);
    }
    return QString::fromUtf8(value).trimmed();
}

QString kernelVersionNumbersOf()
{
    utsname names{};
    if (::uname(&names) != 0) {
        return QSysInfo::kernelVersion();
    }
    // "6.1.0-18-amd64" → 6, 1 and 0; a missing number is written as 0.
    QList<int> numbers;
    const QString release = QString::fromLatin1(names.release);
    QString digits;
    for (const QChar c : release) {
        if (c.isDigit()) {
            digits += c;
            continue;
        }
        if (!digits.isEmpty()) {
            numbers.append(digits.toInt());
            digits.clear();
        }
        // Only a dot leads on to another number; any other character ends the version, so the
        // "-18" of a Debian release is never read. With three numbers found, a further dot ends it
        // too.
        if (c != u'.' || numbers.size() >= 3) {
            break;
        }
    }
    // A release that ends in a digit, such as "6.1.0", leaves its last number in `digits` when the
    // loop runs out.
    if (!digits.isEmpty() && numbers.size() < 3) {
        numbers.append(digits.toInt());
    }
    while (numbers.size() < 3) {
        numbers.append(0);
    }
    return u"%1.%2.%3"_s.arg(numbers[0]).arg(numbers[1]).arg(numbers[2]);
}

/// The "major:minor" and the mount source of the mount at "/" in a mountinfo text.
std::optional<std::pair<QString, QString>> rootMount(const QByteArray& mountinfo)
{
    std::optional<std::pair<QString, QString>> found;
    for (const QByteArray& line : mountinfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Ten is the least a complete line has: six fixed fields, the separator and three after
        // it. Field 2 is the device number and field 4 the mount point.
        if (fields.size() < 10 || fields[4] != "/") {
            continue;
        }
        // The number of optional fields before the "-" varies, so the source is found relative to
        // it. In "29 1 254:1 / / rw shared:1 - ext4 /dev/mapper/root rw" the separator is field 7
        // and the source field 9.
        const qsizetype separator = fields.indexOf("-");
        if (separator < 0 || separator + 2 >= fields.size()) {
            continue;
        }
        // The last mount on "/" is the one in effect.
        found = std::pair{QString::fromLatin1(fields[2]), QString::fromUtf8(fields[separator + 2])};
    }
    return found;
}

// Looks at the device itself, then recursively at each device it is built on; one encrypted layer
// anywhere is enough. For a logical volume on LUKS, the volume's own uuid does not match, but that
// of its slave starts with "CRYPT-" and gives true at depth 1.
bool encryptedBelow(const QString& blockRoot, const QString& deviceFolder, int depth)
{
    // Bounds the recursion: the device itself is depth 0, so depths 0 to 16 are examined and
    // anything deeper counts as not encrypted.
    if (depth > kMaxDeviceDepth) {
        return false;
    }
    // Only device-mapper devices have this file; for a disk or partition the read fails and the
    // walk goes on to its slaves.
    if (const auto uuid = readSmall(deviceFolder + u"/dm/uuid"_s)) {
        if (uuid->trimmed().startsWith("CRYPT-")) {
            return true;
        }
    }
    const QDir slaves(deviceFolder + u"/slaves"_s);
    for (const QString& slave : slaves.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Each slave is a link into /sys/devices; its own folder carries "dev" and "dm".
        const QString target = QFileInfo(slaves.filePath(slave)).canonicalFilePath();
        // A link that cannot be resolved gives an empty path and is skipped.
        if (!target.isEmpty() && encryptedBelow(blockRoot, target, depth + 1)) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<UsedAndTotal> parseMeminfo(const QByteArray& text)
{
    const auto total = meminfoValue(text, "MemTotal");
    // A total of zero is refused, so a parsed reading can be divided by its total.
    if (!total || *total <= 0) {
        return std::nullopt;
    }
    double available = 0;
    if (const auto value = meminfoValue(text, "MemAvailable")) {
        available = *value;
    } else {
        // Older kernels do not report MemAvailable, so it is approximated from free and
        // reclaimable memory. A missing key adds 0.
        for (const char* key : {"MemFree", "Buffers", "Cached", "SReclaimable"}) {
            available += meminfoValue(text, key).value_or(0);
        }
    }
    // The clamp keeps used memory from going negative when the available figure exceeds the total.
    return UsedAndTotal{std::max(0.0, *total - available), *total};
}

std::optional<UsedAndTotal> readMeminfo(const QString& root)
{
    if (const auto text = readSmall(root + u"/proc/meminfo"_s)) {
        return parseMeminfo(*text);
    }
    return std::nullopt;
}

UsedAndTotal memoryBytes(const QString& root)
{
    if (const auto memory = readMeminfo(root)) {
        return *memory;
    }
    // A used value of 0 here stands for not known. The total can be 0 as well when the physical
    // size is unknown, so callers must check it before dividing.
    return UsedAndTotal{0, static_cast<double>(physicalMemoryBytes().value_or(0))};
}

UsedAndTotal volumeBytes(const std::optional<VolumeCapacity>& capacity)
{
    if (!capacity || capacity->totalBytes <= 0) {
        return {};
    }
    return UsedAndTotal{static_cast<double>(capacity->usedBytes()),
                        static_cast<double>(capacity->totalBytes)};
}

UsedAndTotal rootVolumeBytes(const QString& path)
{
    return volumeBytes(volumeCapacity(path));
}

// Needs both NAME and VERSION_ID: NAME="Debian GNU/Linux" with VERSION_ID="12" gives "Debian
// GNU/Linux 12", while a distribution without a version number gives nullopt. If a key repeats,
// the last non-empty value counts.
std::optional<QString> osReleaseVersionText(const QByteArray& text)
{
    std::optional<QString> name;
    std::optional<QString> version;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        // Drops comments, lines without "=" and lines with nothing before it.
        if (equals <= 0 || line.startsWith('#')) {
            continue;
        }
        const QByteArray key = line.left(equals).trimmed();
        const QString value = unquoted(line.mid(equals + 1));
        if (value.isEmpty()) {
            continue;
        }
        if (key == "NAME") {
            name = value;
        } else if (key == "VERSION_ID") {
            version = value;
        }
    }
    if (!name || !version) {
        return std::nullopt;
    }
    return *name + u' ' + *version;
}

std::optional<QString> osReleaseVersion(const QString& root)
{
    // The second file is tried when the first is unreadable or lacks either key. The name and the
    // version always come from the same file.
    for (const QString& file : {u"/etc/os-release"_s, u"/usr/lib/os-release"_s}) {
        if (const auto text = readSmall(root + file)) {
            if (const auto version = osReleaseVersionText(*text)) {
                return version;
            }
        }
    }
    return std::nullopt;
}

QString kernelVersionNumbers()
{
    return kernelVersionNumbersOf();
}

QString osVersionText(const QString& root)
{
    // The fallback is the bare kernel numbers, such as "6.1.0", without "Linux" in front.
    return osReleaseVersion(root).value_or(kernelVersionNumbers());
}

namespace {

/// The words of one line of an nft listing, as its grammar splits them: quoted strings (a
/// comment, a log prefix) are one word kept with their quotes, so nothing inside them reads as a
/// keyword; braces, commas and semicolons end words.
QStringList nftWords(const QString& line)
{
    QStringList words;
    QString word;
    // Ends the current word. The empty test keeps a run of separators from adding empty words.
    const auto flush = [&] {
        if (!word.isEmpty()) {
            words.append(word);
            word.clear();
        }
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'"') {
            flush();
            const qsizetype close = line.indexOf(u'"', i + 1);
            // A quote that is never closed takes the rest of the line as its word.
            const qsizetype end = close < 0 ? line.size() : close + 1;
            words.append(line.mid(i, end - i));
            // The loop's own increment then moves to the character after the closing quote.
            i = end - 1;
        } else if (c.isSpace() || c == u';' || c == u',' || c == u'{' || c == u'}') {
            flush();
            // Braces are kept as words because nftInputChains counts them to track depth. Other
            // separators vanish: "hook input priority 0; policy drop;" gives hook, input,
            // priority, 0, policy, drop.
            if (c == u'{' || c == u'}') {
                words.append(QString(c));
            }
        } else {
            word += c;
        }
    }
    flush();
    return words;
}

struct NftInput
{
    /// An input chain's policy is drop.
    bool policyDrops = false;
    /// An input chain holds a rule whose verdict is drop or reject.
    bool ruleFilters = false;
};

// Follows the nesting of the listing by counting braces. "table inet filter {" raises depth to 1,
// "chain input {" sets chainDepth to 2 and raises depth to 2, and the lines after it are inside
// the chain until its "}" brings depth back to 1. An input chain is known by its hook, not by its
// name.
NftInput nftInputChains(const QString& ruleset)
{
    NftInput found;
    bool inInputChain = false;
    int depth = 0;
    int chainDepth = 0;
    for (const QString& line : ruleset.split(u'\n')) {
        const QStringList words = nftWords(line);
        if (words.size() >= 3 && words[0] == u"chain" && words.last() == u"{") {
            inInputChain = false;
            chainDepth = depth + 1;
        }
        if (chainDepth > 0 && depth >= chainDepth) {
            const qsizetype hook = words.indexOf(u"hook"_s);
            if (hook >= 0 && hook + 1 < words.size() && words[hook + 1] == u"input") {
                // nft prints the hook line ahead of the chain's rules, so the flag is set before
                // the first rule is seen. Because rules are tested in the else branch, a drop
                // policy on this line does not count as a filtering rule.
                inInputChain = true;
                const qsizetype policy = words.indexOf(u"policy"_s);
                if (policy >= 0 && policy + 1 < words.size() && words[policy + 1] == u"drop") {
                    found.policyDrops = true;
                }
            } else if (inInputChain && (words.contains(u"drop"_s) || words.contains(u"reject"_s))) {
                // Verdicts are reserved words: unquoted, they are the rule's verdict (or a
                // verdict map's), never a name.
                found.ruleFilters = true;
            }
        }
        // Counted after the tests above, so the line that opens a chain is not taken as part of
        // it. A set within a rule, as in "tcp dport { 22, 80 } accept", adds and removes one and
        // changes nothing.
        depth += static_cast<int>(words.count(u"{"_s)) - static_cast<int>(words.count(u"}"_s));
        if (depth < chainDepth) {
            inInputChain = false;
            chainDepth = 0;
        }
    }
    return found;
}

/// A firewall front end's answer: its output when it ran well; `absent` when it could not start;
/// `refused` when it ran to its end and failed.
struct FirewallToolAnswer
{
    bool absent = false;
    std::optional<QString> text;
    bool refused = false;
};

QCoro::Task<FirewallToolAnswer> firewallToolAnswer(ToolCommand command, Duration limit)
{
    const std::optional<ProcessRunner::Result> run =
        co_await ProcessRunner::run(std::move(command), limit, CancellationToken());
    if (!run) {
        co_return FirewallToolAnswer{true, std::nullopt};
    }
    // Neither flag is set here: the tool exists but gave no usable answer, which firewallReading
    // treats as not known and does not remember as a refusal.
    if (run->timedOut || run->outputCapped) {
        co_return FirewallToolAnswer{};
    }
    if (run->status != 0) {
        co_return FirewallToolAnswer{false, std::nullopt, true};
    }
    co_return FirewallToolAnswer{false, run->stdout};
}

} // namespace

bool nftRulesetFilters(const QString& ruleset)
{
    const NftInput input = nftInputChains(ruleset);
    return input.policyDrops || input.ruleFilters;
}

bool nftInputPolicyDrops(const QString& ruleset)
{
    // Rules are left out on purpose: a single drop or reject rule shows that something is
    // filtered, not that unasked traffic is dropped by default.
    return nftInputChains(ruleset).policyDrops;
}

bool firewallEnabled(const QString& text)
{
    // Lowercased first, so ufw's "Status: active" matches. "Status: inactive" does not, since
    // "active" must directly follow the colon and space.
    const QString lowered = text.toLower();
    return lowered.contains(u"state = 1") || lowered.contains(u"state = 2") ||
           lowered.contains(u"firewall is enabled") || lowered.contains(u"status: active");
}

bool ufwDropsIncoming(const QString& text)
{
    // An inactive firewall drops nothing, whatever defaults it lists.
    if (!firewallEnabled(text)) {
        return false;
    }
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u"Default:"_s)) {
            // Skips the 8 characters of "Default:". From "Default: deny (incoming), allow
            // (outgoing)" the first part trims to "deny (incoming)" and matches; a default of
            // "reject (incoming)" does not.
            const QStringList policies = line.mid(8).split(u',');
            for (const QString& policy : policies) {
                if (policy.trimmed() == u"deny (incoming)") {
                    return true;
                }
            }
        }
    }
    return false;
}

// Runs the front ends one after another, each under the full limit, so a call can take about three
// times as long. With a null `refusals`, each front end is asked every time.
QCoro::Task<FirewallReading> firewallReading(ToolTable tools, Duration limit,
                                             std::shared_ptr<FirewallRefusals> refusals)
{
    // A refused front end gives no answer, as it would if run again.
    const auto ask =
        [limit, refusals](ToolCommand command,
                          bool FirewallRefusals::*refused) -> QCoro::Task<FirewallToolAnswer> {
        if (refusals && (*refusals).*refused) {
            co_return FirewallToolAnswer{false, std::nullopt, true};
        }
        FirewallToolAnswer answer = co_await firewallToolAnswer(std::move(command), limit);
        // Only a refusal is remembered. A front end that timed out or could not start is tried
        // again on the next reading.
        if (refusals && answer.refused) {
            (*refusals).*refused = true;
        }
        co_return answer;
    };
    bool unknown = false;
    bool enabled = false;
    bool drops = false;
    // The captures of `ask` live in this frame, so each task it returns is awaited at once and
    // must not outlive the function.
    const FirewallToolAnswer ufw = co_await ask(tools.ufwStatus(), &FirewallRefusals::ufw);
    if (ufw.text) {
        enabled = enabled || firewallEnabled(*ufw.text);
        drops = drops || ufwDropsIncoming(*ufw.text);
    } else {
        // A front end that is absent leaves no doubt, since it cannot be filtering anything; one
        // that is present but gave no answer does.
        unknown = unknown || !ufw.absent;
    }
    // Called directly instead of through `ask`: a stopped firewalld also exits non-zero, and
    // remembering that as a refusal would hide it once it starts.
    const FirewallToolAnswer firewalld = co_await firewallToolAnswer(tools.firewalldState(), limit);
    // firewall-cmd answers "not running" with a non-zero status: a clear answer.
    enabled = enabled || (firewalld.text && firewalld.text->trimmed() == u"running");
    const FirewallToolAnswer nft = co_await ask(tools.nftRuleset(), &FirewallRefusals::nft);
    if (nft.text) {
        enabled = enabled || nftRulesetFilters(*nft.text);
        drops = drops || nftInputPolicyDrops(*nft.text);
    } else {
        unknown = unknown || !nft.absent;
    }
    FirewallReading reading;
    // One yes settles the matter, but a no needs every doubt gone. With ufw inactive and nft
    // refused, `enabled` is not set; with ufw active and nft refused, it is true. The same rule
    // holds for `drops` below.
    if (enabled || !unknown) {
        reading.enabled = enabled;
    }
    if (drops || !unknown) {
        reading.dropsUnasked = drops;
    }
    co_return reading;
}

// `device` is a "major:minor" pair, the form of the names under /sys/dev/block. A number without
// an entry there counts as not encrypted.
bool blockDeviceEncrypted(const QString& sysRoot, const QString& device)
{
    const QString blockRoot = sysRoot + u"/dev/block"_s;
    const QFileInfo folder(blockRoot + u'/' + device);
    if (!folder.exists()) {
        return false;
    }
    // The entry is a link; resolving it gives the device's real folder, where "dm" and "slaves"
    // lie. If it cannot be resolved, the link's own path is used.
    const QString resolved = folder.canonicalFilePath();
    return encryptedBelow(blockRoot, resolved.isEmpty() ? folder.filePath() : resolved, 0);
}

bool rootFilesystemEncrypted(const QString& root)
{
    const auto mountinfo = readSmall(root + u"/proc/self/mountinfo"_s);
    const auto mount = mountinfo ? rootMount(*mountinfo) : std::nullopt;
    if (!mount) {
        return false;
    }
    const QString sysRoot = root + u"/sys"_s;
    // When sysfs knows the mount's device number it is used as it stands, and the source is not
    // consulted.
    if (QFileInfo::exists(sysRoot + u"/dev/block/"_s + mount->first)) {
        return blockDeviceEncrypted(sysRoot, mount->first);
    }
    // Btrfs and some others report an anonymous device; the source's node names the real one.
    if (!mount->second.startsWith(u'/')) {
        return false;
    }
    struct stat node
    {};
    // The mode is meaningful only once stat has succeeded, so the order of the two tests matters.
    if (::stat(QFile::encodeName(root + mount->second).constData(), &node) != 0 ||
        !S_ISBLK(node.st_mode)) {
        return false;
    }
    // st_rdev is the device the node stands for; st_dev would be the file system that holds the
    // node. Major 254 and minor 1 give "254:1".
    return blockDeviceEncrypted(sysRoot,
                                u"%1:%2"_s.arg(major(node.st_rdev)).arg(minor(node.st_rdev)));
}

// Takes the first IPv4 address on the interface of the first default route. Addresses on other
// interfaces are ignored, so without a default route, or with only IPv6 on that interface, there
// is no answer.
std::optional<QString> localIPv4Address(const NetworkState& network)
{
    const auto routes = network.defaultRoutes();
    if (!routes || routes->isEmpty()) {
        return std::nullopt;
    }
    const QString primary = routes->first().interfaceName;
    for (const InterfaceAddress& address : network.addresses()) {
        if (address.family == AF_INET && address.name == primary) {
            return address.address;
        }
    }
    return std::nullopt;
}

} // namespace olvane
