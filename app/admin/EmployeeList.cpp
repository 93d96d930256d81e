// EmployeeList: what the people screen works out from the company's employees and assets.
#include "app/admin/EmployeeList.h"

#include "base/text/CaseFold.h"
#include "base/text/Normalize.h"
#include "base/text/TextUnits.h"
#include "base/text/Trim.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

/// A printable character of Latin-1: no rule of grapheme clusters joins it to its neighbours.
bool standsAlone(QChar c)
{
    const char16_t unit = c.unicode();
    // The values left out, below 0x20 and from 0x7F to 0x9F, are control characters. They include
    // the pair CR LF, which counts as one cluster, so text with them goes to the break iterator.
    return (unit >= 0x20 && unit < 0x7F) || (unit >= 0xA0 && unit <= 0xFF);
}

/// The first `count` clusters of `text`, sparing the break iterator for the usual names in which
/// each of them, and the character after them, stands alone.
QString leadingClusters(QStringView text, qsizetype count)
{
    // One character past `count` is looked at because a combining mark there belongs to the last
    // wanted cluster. For "Jo" followed by U+0301 and a count of 2, three units are checked, the
    // mark is found and the slow path keeps it with the "o". The minimum keeps the index inside a
    // shorter text.
    const qsizetype looked = std::min(text.size(), count + 1);
    for (qsizetype i = 0; i < looked; ++i) {
        if (!standsAlone(text[i])) {
            return prefixGraphemes(text.toString(), count);
        }
    }
    return text.left(count).toString();
}

} // namespace

QString initialsOf(const QString& name)
{
    // Only the plain space separates words; a tab or a no-break space is part of a word.
    const QList<QStringView> words = QStringView(name).split(u' ', Qt::SkipEmptyParts);
    // A single word is cut from `name` itself, so a leading space counts: "ada" gives "AD", but "
    // ada" gives " A". An empty name gives an empty result.
    if (words.size() < 2) {
        return leadingClusters(name, 2).toUpper();
    }
    // Middle words are ignored: "Ana Maria Silva" gives "AS". Upper-casing comes last and can
    // lengthen the text, as "ß" becomes "SS", so callers must not count on two characters.
    return (leadingClusters(words.first(), 1) + leadingClusters(words.last(), 1)).toUpper();
}

QString orgUnitName(const std::optional<QString>& path)
{
    if (!path) {
        return u"No org unit"_s;
    }
    // The last piece between slashes that is not empty.
    qsizetype end = path->size();
    // Trailing slashes are skipped first. For "/Sales/EMEA//", `end` goes from 13 to 11, the slash
    // before the piece is at 6, and the four characters from 7 are "EMEA".
    while (end > 0 && path->at(end - 1) == u'/') {
        --end;
    }
    // The path was empty or held nothing but slashes. Returning here also keeps `end - 1` below
    // from becoming -1, which lastIndexOf would read as the last character.
    if (end == 0) {
        return u"No org unit"_s;
    }
    // Without a slash before the piece, lastIndexOf gives -1 and `start` becomes 0, so "Sales" is
    // returned whole.
    const qsizetype start = path->lastIndexOf(u'/', end - 1) + 1;
    return path->mid(start, end - start);
}

bool nameLess(const QString& a, const QString& b)
{
    // Text already in normal form would come out of normalisation unchanged, so this shortcut
    // gives the same order without building two new strings.
    if (isNormalizedNFC(a) && isNormalizedNFC(b)) {
        return scalarLess(a, b);
    }
    return scalarLess(normalizedNFC(a), normalizedNFC(b));
}

QStringList sortedDistinct(QStringList names)
{
    // Lists repeat a few names many times: each distinct text is normalised once, and the sort
    // compares the normalised forms rather than normalising on every comparison.
    std::vector<std::pair<QString, QString>> keyed;
    QSet<QString> seen;
    for (QString& name : names) {
        if (!seen.contains(name)) {
            seen.insert(name);
            // The name is read by normalizedNFC before the pair takes it over, since std::move by
            // itself moves nothing. The set keeps its own copy, so later duplicates are still
            // recognised.
            keyed.emplace_back(normalizedNFC(name), std::move(name));
        }
    }
    // Stability decides which spelling survives: among names with the same normal form, the one
    // that came first in the input stays first and is the one kept below.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return scalarLess(a.first, b.first); });
    // Equal after normalisation counts once.
    QStringList distinct;
    distinct.reserve(qsizetype(keyed.size()));
    const QString* last = nullptr;
    for (const auto& [key, name] : keyed) {
        // The keys are in ascending order, so one that is not greater than the last kept key must
        // equal it. `last` points into `keyed`, which must not change during this loop.
        if (!last || scalarLess(*last, key)) {
            distinct.append(name);
            last = &key;
        }
    }
    return distinct;
}

QString searchKey(const QString& text)
{
    // ASCII is its own normal form and folds to its lower case; most keys are ASCII.
    const bool ascii =
        std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    // Empty text takes this path too and gives an empty key, which matchesIndex treats as no
    // search.
    if (ascii) {
        return text.toLower();
    }
    return caseFolded(normalizedNFC(text));
}

bool EmployeeFilters::hasActiveFilters() const
{
    // The query is tested untrimmed, so a single space counts as active although it trims to an
    // empty key and excludes nobody.
    return !query.isEmpty() || groupFilter != kAllOrgUnits || mfaFilter != kAnyMfa ||
           deviceFilter != kAnyDevices;
}

void EmployeeFilters::clear()
{
    // The result equals a newly made EmployeeFilters, so hasActiveFilters is false afterwards.
    query.clear();
    groupFilter = kAllOrgUnits;
    mfaFilter = kAnyMfa;
    deviceFilter = kAnyDevices;
}

QString EmployeeFilters::trimmedQuery() const
{
    return trimmedWhitespace(query);
}

EmployeeList::EmployeeList(const std::vector<PlatformEmployee>& employees,
                           const std::vector<PlatformAsset>& assets)
    : m_employees(employees)
    , m_assets(assets)
{
    // Assets are gone through before employees, because the second loop reads the finished terms
    // for its keys and attention() reads the finished counts. Status limits the count but not the
    // terms: an asset that is not active adds nothing to the count, yet its host name still finds
    // its employee.
    for (const PlatformAsset& asset : m_assets) {
        if (!asset.employeeId) {
            continue;
        }
        if (asset.status == u"active"_s) {
            ++m_deviceCounts[*asset.employeeId];
        }
        m_deviceTerms[*asset.employeeId].append(
            assetSearchTerms(asset.hostname, asset.modelIdentifier, asset.serialNumber));
    }
    QStringList names;
    // `m_orgUnits` and `m_keys` run parallel to `m_employees`: entry i of each describes employee
    // i. matchesIndex relies on this, so the loop must add exactly one entry to both for every
    // employee.
    m_orgUnits.reserve(m_employees.size());
    m_keys.reserve(m_employees.size());
    for (const PlatformEmployee& employee : m_employees) {
        const QString unit = orgUnitName(employee.orgUnit);
        m_orgUnits.push_back(unit);
        names.append(unit);
        QStringList keys{searchKey(employee.name), searchKey(employee.email), searchKey(unit)};
        for (const QString& term : m_deviceTerms.value(employee.id)) {
            keys.append(searchKey(term));
        }
        m_keys.push_back(std::move(keys));
        if (attention(employee)) {
            ++m_attentionCount;
        }
    }
    m_groupOptions = sortedDistinct(std::move(names));
    // Added after sorting, so the "any" choice stays first whatever the units are called.
    m_groupOptions.prepend(EmployeeFilters::kAllOrgUnits);
}

QStringList EmployeeList::mfaOptions()
{
    return {EmployeeFilters::kAnyMfa, EmployeeFilters::kMfaOn, EmployeeFilters::kMfaOff};
}

QStringList EmployeeList::deviceOptions()
{
    return {EmployeeFilters::kAnyDevices, EmployeeFilters::kHasDevices,
            EmployeeFilters::kNoDevices};
}

QStringList EmployeeList::assetSearchTerms(const std::optional<QString>& hostname,
                                           const std::optional<QString>& modelIdentifier,
                                           const std::optional<QString>& serialNumber)
{
    QStringList terms;
    for (const std::optional<QString>* term : {&hostname, &modelIdentifier, &serialNumber}) {
        if (*term) {
            terms.append(**term);
        }
    }
    return terms;
}

bool EmployeeList::mfaMatches(const QString& mfaFilter, std::optional<bool> mfaEnrolled)
{
    if (mfaFilter == EmployeeFilters::kAnyMfa) {
        return true;
    }
    if (mfaFilter == EmployeeFilters::kMfaOn) {
        // An unknown enrolment equals neither true nor false, so such employees pass under "Any
        // MFA" but under neither "MFA on" nor "MFA off".
        return mfaEnrolled == true;
    }
    if (mfaFilter == EmployeeFilters::kMfaOff) {
        return mfaEnrolled == false;
    }
    // Unrecognised filter text matches nobody.
    return false;
}

std::optional<QString> EmployeeList::attention(const PlatformEmployee& employee) const
{
    // The first reason found wins: a deactivated employee whose MFA is also off reads
    // "Deactivated". Unknown enrolment is no reason by itself and falls through to the device
    // count.
    if (!employee.isActive) {
        return u"Deactivated"_s;
    }
    if (employee.mfaEnrolled == false) {
        return u"MFA is off"_s;
    }
    if (deviceCount(employee.id) == 0) {
        return u"No laptop"_s;
    }
    return std::nullopt;
}

QString EmployeeList::summaryText() const
{
    const auto n = qsizetype(m_employees.size());
    if (n == 0) {
        return u"Users"_s;
    }
    const QString people = QString::number(n) + (n == 1 ? u" person"_s : u" people"_s);
    if (m_attentionCount == 0) {
        return people + u", all in order"_s;
    }
    // For example, 12 employees of whom 3 have a reason give "12 people, 3 need attention", and
    // one of one gives "1 person, 1 needs attention".
    return people + u", "_s + QString::number(m_attentionCount) +
           (m_attentionCount == 1 ? u" needs attention"_s : u" need attention"_s);
}

bool EmployeeList::matchesIndex(std::size_t index, const EmployeeFilters& filters,
                                const QString& key) const
{
    const PlatformEmployee& employee = m_employees[index];
    if (!key.isEmpty()) {
        const QStringList& keys = m_keys[index];
        // The whole key must occur inside one candidate text. A search for "ada berlin" does not
        // find a person whose name holds "ada" and whose org unit holds "berlin".
        if (std::none_of(keys.begin(), keys.end(),
                         [&key](const QString& candidate) { return candidate.contains(key); })) {
            return false;
        }
    }
    if (filters.groupFilter != EmployeeFilters::kAllOrgUnits &&
        m_orgUnits[index] != filters.groupFilter) {
        return false;
    }
    if (!mfaMatches(filters.mfaFilter, employee.mfaEnrolled)) {
        return false;
    }
    if (filters.deviceFilter == EmployeeFilters::kHasDevices) {
        return deviceCount(employee.id) > 0;
    }
    if (filters.deviceFilter == EmployeeFilters::kNoDevices) {
        return deviceCount(employee.id) == 0;
    }
    // The two narrowing choices have returned by now, so this accepts "Any devices" and rejects
    // text that is none of the options.
    return filters.deviceFilter == EmployeeFilters::kAnyDevices;
}

bool EmployeeList::matches(const PlatformEmployee& employee, const EmployeeFilters& filters) const
{
    const QString key = searchKey(filters.trimmedQuery());
    for (std::size_t i = 0; i < m_employees.size(); ++i) {
        // The record given serves only to find the index. The answer comes from the stored
        // employee with that id, even when other fields of the given record differ.
        if (&m_employees[i] == &employee || m_employees[i].id == employee.id) {
            return matchesIndex(i, filters, key);
        }
    }
    // A record from outside the list: worked out on its own.
    const EmployeeList alone({employee}, m_assets);
    // The temporary list is built over the same assets, so the outside record gets its own device
    // count and search terms; index 0 is its sole employee.
    return alone.matchesIndex(0, filters, key);
}

std::vector<const PlatformEmployee*> EmployeeList::filtered(const EmployeeFilters& filters) const
{
    const QString key = searchKey(filters.trimmedQuery());
    std::vector<const PlatformEmployee*> kept;
    for (std::size_t i = 0; i < m_employees.size(); ++i) {
        if (matchesIndex(i, filters, key)) {
            // The pointers lead into this object's own copy of the employees and are valid only
            // while the list lives and is not assigned to.
            kept.push_back(&m_employees[i]);
        }
    }
    return kept;
}

std::vector<EmployeeList::Group> EmployeeList::groups(const EmployeeFilters& filters) const
{
    const QString key = searchKey(filters.trimmedQuery());
    QHash<QString, std::vector<const PlatformEmployee*>> byUnit;
    QStringList names;
    for (std::size_t i = 0; i < m_employees.size(); ++i) {
        if (!matchesIndex(i, filters, key)) {
            continue;
        }
        // The lookup creates an empty group the first time a unit is met, which is why emptiness
        // tells that its name has yet to be collected. The hash has no dependable order, so
        // `names` supplies the order of the groups.
        auto& members = byUnit[m_orgUnits[i]];
        if (members.empty()) {
            names.append(m_orgUnits[i]);
        }
        members.push_back(&m_employees[i]);
    }
    std::vector<Group> groups;
    for (const QString& name : sortedDistinct(names)) {
        groups.emplace_back(name, byUnit.value(name));
    }
    return groups;
}

std::vector<PlatformAsset> EmployeeList::devicesOf(const QString& employeeId) const
{
    std::vector<PlatformAsset> devices;
    for (const PlatformAsset& asset : m_assets) {
        // An asset without an employee never equals the id, not even an empty one. The assets are
        // returned as copies, so unlike the pointers of filtered() they may outlive the list.
        if (asset.employeeId == employeeId) {
            devices.push_back(asset);
        }
    }
    return devices;
}

QString EmployeeList::emptyMessage(const EmployeeFilters& filters) const
{
    // This method does not check whether anything matches; it picks the wording for a caller that
    // found nothing. An empty company comes before any filter, and a search comes before the
    // dropdowns. A query of only spaces counts as no search here.
    if (m_employees.empty()) {
        return u"No users yet."_s;
    }
    if (!filters.trimmedQuery().isEmpty()) {
        return u"No users match your search."_s;
    }
    return u"No users match these filters."_s;
}

} // namespace olvane
