// SettingsPanels: the settings panes a fix's guide names, opened in this desktop's settings
// program through a fixed table.
#pragma once

#include "app/fixes/FixRecords.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace olvane {

/// A program and its argument list, started without a shell.
struct SettingsCommand
{
    QString program;
    QStringList arguments;

    friend bool operator==(const SettingsCommand&, const SettingsCommand&) = default;
};

/// Each pane of the design's settings links ("x-apple.systempreferences:<pane>[?<anchor>]") that
/// has a counterpart here maps to one panel of the desktop's settings program, which is started
/// directly with the panel's name as its one argument. A link for any other pane, or no settings
/// program on this computer, gives no command: the guide then shows its steps alone.
class SettingsPanels
{
public:
    static inline const QString kSettingsScheme = QStringLiteral("x-apple.systempreferences:");
    /// The pane a fix without a usable link opens.
    static inline const QString kDefaultPane =
        QStringLiteral("com.apple.settings.PrivacySecurity.extension");
    static inline const QString kGnomeSettings = QStringLiteral("/usr/bin/gnome-control-center");

    struct Entry
    {
        QString pane;
        QString panel;
    };

    using Start = std::function<bool(const SettingsCommand&)>;

    /// This computer's settings program, started detached.
    SettingsPanels();
    /// Another program, started detached as this computer's would be.
    explicit SettingsPanels(QString program);
    SettingsPanels(QString program, Start start);

    /// The fixed table.
    static const QList<Entry>& table();
    /// The pane of a settings link, or the default pane when the guide gives no link, the link is
    /// not a settings link or not a valid address.
    static QString paneFor(const ComplianceFix& fix);

    /// What opening the fix's pane runs; nothing when it cannot be opened here.
    std::optional<SettingsCommand> commandFor(const ComplianceFix& fix) const;
    /// Opens the fix's pane; false when there is nothing to run or it did not start.
    bool open(const ComplianceFix& fix) const;

private:
    QString m_program;
    Start m_start;
};

} // namespace olvane
