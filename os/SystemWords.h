// SystemWords: the words this computer's texts use where the design named another desktop system.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <span>

namespace olvane {

/// One reviewed replacement: a phrase the design's texts use and what this computer says instead.
struct SystemWord
{
    QStringView designed;
    /// The words here; kSystemName stands for the system's own name.
    QStringView here;
};

/// The one list that decides how texts shown to people, written into the assistant's instructions
/// or sent as descriptions name this computer and its parts. Wire keys and rule ids are not texts
/// and keep their names; a label naming another device's system ("macOS" for a Mac in the fleet)
/// names that device and stays.
class SystemWords
{
public:
    /// The placeholder of `SystemWord::here` for the system's name.
    static constexpr QStringView kSystemName = u"{system}";

    /// The list, matched in this order (longer phrases before the words they hold), whole words
    /// and case as written.
    static std::span<const SystemWord> table();

    /// `text` with each designed phrase replaced by its words here.
    static QString rephrase(QStringView text);
    /// The first entry whose phrase `text` holds as whole words, if any.
    static std::optional<SystemWord> firstDesigned(QStringView text);

    /// The system's name for people: os-release's NAME ("Debian GNU/Linux"), read once below the
    /// system root; "Linux" where no os-release names one.
    static QString systemName();
    /// The same, read now below `root`.
    static QString systemNameUnder(const QString& root);
};

} // namespace olvane
