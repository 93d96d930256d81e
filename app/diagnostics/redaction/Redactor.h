// The redactor: removes personal and secret data from texts, evidence, metadata, findings, events.
#pragma once

#include "app/diagnostics/checks/CheckModel.h"
#include "app/diagnostics/rules/Finding.h"
#include "app/observation/InvestigationEvent.h"
#include "base/core/Result.h"
#include "os/MachineNames.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace olvane {

class Defaults;

/// What a replacement is counted as; raw values as the enumerators are named.
enum class RedactionKind {
    serial,
    hostname,
    username,
    name,
    email,
    mac,
    ipv4,
    ipv6,
    ssid,
    token,
    secret
};

/// The raw value ("serial" ... "secret").
QString toString(RedactionKind kind);
std::optional<RedactionKind> redactionKindFromString(const QString& raw);
/// Every kind in declaration order.
const QList<RedactionKind>& allRedactionKinds();

/// Replacement counts by kind raw value. A key appears only once something was counted under it.
struct RedactionReport
{
    QMap<QString, std::int64_t> counts;

    /// Adds a positive amount under the kind; 0 and negative amounts change nothing.
    void record(RedactionKind kind, std::int64_t amount);
    /// Adds every count of `other` under the same key.
    void merge(const RedactionReport& other);
    std::int64_t total() const;
    bool isEmpty() const { return counts.isEmpty(); }

    friend bool operator==(const RedactionReport&, const RedactionReport&) = default;
};

/// {"counts": {raw value: integer}}; "counts" is always written.
nlohmann::json toJson(const RedactionReport& report);
/// "counts" is required and must hold integers.
Result<RedactionReport> redactionReportFromJson(const nlohmann::json& json);

/// This machine's identifying strings, replaced wherever they stand alone.
struct RedactionContext
{
    QStringList serials;
    QStringList hostnames;
    QStringList usernames;
    QStringList fullNames;
    QStringList ssids;
    QString ssidSalt;

    /// The defaults key under which the salt of the Wi-Fi name tokens lives.
    static constexpr QStringView kSaltDefaultsKey = u"diagnostics.redaction.salt";

    /// The context of this machine from `names`: host names with their ".local" and dashed
    /// variants (longer than 2 characters, no duplicates), the login name, the full name when
    /// set, the given serial and Wi-Fi names, and the salt from `defaults` (made and stored, as an
    /// upper-case UUID, when none is there yet).
    static RedactionContext current(const std::optional<QString>& serial, const QStringList& ssids,
                                    Defaults& defaults, const MachineNames& names);
    /// As above with the live machine names.
    static RedactionContext current(const std::optional<QString>& serial, const QStringList& ssids,
                                    Defaults& defaults);

    friend bool operator==(const RedactionContext&, const RedactionContext&) = default;
};

class Redactor;
namespace detail {
/// The same redaction with every pattern run over the whole text and no prefilter: the yardstick
/// that the fast path must equal.
QString redactWithoutShortcuts(const Redactor& redactor, const QString& text,
                               RedactionReport& report);
/// A redactor whose literal passes fail as the pattern engine does at its work limit: no fixed
/// pattern reaches that limit any more, and what a text becomes then still matters.
Redactor redactorWhoseLiteralsFail(RedactionContext context);
} // namespace detail

/// Replaces personal and secret data by fixed markers ("<email>", "<user>" ...) or, for a Wi-Fi
/// name, by a salted token, and counts every replacement. Never fails: what it does not recognise
/// passes unchanged, and a text the pattern engine gives up on is replaced whole by
/// kUnredactableText rather than passed through.
///
/// A value: copies share the literal patterns compiled for the context at construction; one
/// redactor may be used from several threads at once.
class Redactor
{
public:
    /// What a text becomes when the pattern engine stops at its work limit on it.
    static constexpr QStringView kUnredactableText = u"<unredactable>";

    explicit Redactor(RedactionContext context = {}, bool keepsPrivateAddresses = false);

    const RedactionContext& context() const { return m_context; }
    /// When true, IPv4 addresses in the private, shared and link-local ranges stay as written.
    bool keepsPrivateAddresses() const { return m_keepsPrivateAddresses; }

    QString redact(const QString& text, RedactionReport& report) const;
    /// Strings under a key containing "ssid" (any case) become tokens; other strings are redacted
    /// as text; numbers and Booleans stay.
    Evidence redact(const Evidence& evidence, RedactionReport& report) const;
    /// As for evidence, through arrays (with the array's key) and objects (with their own keys).
    Metadata redact(const Metadata& metadata, RedactionReport& report) const;
    /// The finding with its evidence redacted; every other field unchanged.
    Finding redact(const Finding& finding, RedactionReport& report) const;
    /// The event with its summary and metadata redacted; every other field unchanged.
    InvestigationEvent redact(const InvestigationEvent& event, RedactionReport& report) const;

    /// "ssid#" and the first three bytes, in lower-case hex, of SHA-256(salt + ssid) in UTF-8.
    QString ssidToken(const QString& ssid) const;

    struct Prepared;

private:
    friend QString detail::redactWithoutShortcuts(const Redactor&, const QString&,
                                                  RedactionReport&);
    friend Redactor detail::redactorWhoseLiteralsFail(RedactionContext);

    /// Passes until the text stops changing, so that redacting the result again changes nothing.
    QString redactText(const QString& text, RedactionReport& report, bool shortcuts) const;
    QString redactOnce(const QString& text, RedactionReport& report, bool shortcuts) const;
    MetadataValue redactMetadataValue(const QString& key, const MetadataValue& value,
                                      RedactionReport& report) const;

    RedactionContext m_context;
    bool m_keepsPrivateAddresses = false;
    std::shared_ptr<const Prepared> m_prepared;
};

} // namespace olvane
