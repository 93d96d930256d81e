// The fixed table of settings panes and the start of the desktop's settings program.
#include "app/compliancescreens/SettingsPanels.h"

#include <QFileInfo>
#include <QProcess>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

bool startDetached(const SettingsCommand& command)
{
    // An argument list, never a shell; the program outlives the app's interest in it.
    return QProcess::startDetached(command.program, command.arguments);
}

} // namespace

SettingsPanels::SettingsPanels()
    : SettingsPanels(kGnomeSettings)
{}

SettingsPanels::SettingsPanels(QString program)
    : SettingsPanels(std::move(program), startDetached)
{}

SettingsPanels::SettingsPanels(QString program, Start start)
    : m_program(std::move(program))
    , m_start(std::move(start))
{}

const QList<SettingsPanels::Entry>& SettingsPanels::table()
{
    // Only panes whose settings this desktop keeps in a panel of its own; the privacy and
    // security pane, software updates and disk encryption have none.
    static const QList<Entry> entries = {
        {u"com.apple.Network-Settings.extension"_s, u"network"_s},
        {u"com.apple.preference.network"_s, u"network"_s},
        {u"com.apple.Sharing-Settings.extension"_s, u"sharing"_s},
        {u"com.apple.preferences.sharing"_s, u"sharing"_s},
        {u"com.apple.Users-Groups-Settings.extension"_s, u"user-accounts"_s},
        {u"com.apple.preferences.users"_s, u"user-accounts"_s},
        {u"com.apple.Notifications-Settings.extension"_s, u"notifications"_s},
        {u"com.apple.Date-Time-Settings.extension"_s, u"datetime"_s},
        {u"com.apple.Lock-Screen-Settings.extension"_s, u"screen"_s},
        {u"com.apple.Bluetooth-Settings.extension"_s, u"bluetooth"_s},
    };
    return entries;
}

QString SettingsPanels::paneFor(const ComplianceFix& fix)
{
    if (!fix.guide || !fix.guide->settings_url) {
        return kDefaultPane;
    }
    const QString& link = *fix.guide->settings_url;
    if (!link.startsWith(kSettingsScheme) || !QUrl(link, QUrl::StrictMode).isValid()) {
        return kDefaultPane;
    }
    QString pane = link.mid(kSettingsScheme.size());
    const qsizetype anchor = pane.indexOf(u'?');
    if (anchor >= 0) {
        pane.truncate(anchor);
    }
    return pane;
}

std::optional<SettingsCommand> SettingsPanels::commandFor(const ComplianceFix& fix) const
{
    const QString pane = paneFor(fix);
    for (const Entry& entry : table()) {
        if (entry.pane == pane) {
            const QFileInfo program(m_program);
            if (!program.isFile() || !program.isExecutable()) {
                return std::nullopt;
            }
            return SettingsCommand{m_program, {entry.panel}};
        }
    }
    return std::nullopt;
}

bool SettingsPanels::open(const ComplianceFix& fix) const
{
    const std::optional<SettingsCommand> command = commandFor(fix);
    return command && m_start && m_start(*command);
}

} // namespace olvane
