// The built-in compliance rows that the compliance catalogue backs.
#include "app/monitoring/CatalogueRowCheck.h"

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

struct BuiltInRow
{
    QStringView id;
    QStringView title;
};

constexpr BuiltInRow kBuiltInRows[] = {
    {u"olvane_system_settings_automatic_login_disable", u"Automatic Login Disabled"},
    {u"olvane_system_settings_install_macos_updates_enforce",
     u"macOS Updates Install Automatically"},
    {u"system_settings_ssh_disable", u"Remote Login (SSH) Disabled"},
    {u"system_settings_screen_sharing_disable", u"Screen Sharing Disabled"},
    {u"olvane_system_settings_critical_update_install_enforce",
     u"Security Updates Install Automatically"},
};

} // namespace

const QSet<QString>& CatalogueRowCheck::ruleIDs()
{
    static const QSet<QString> ids = [] {
        QSet<QString> set;
        for (const BuiltInRow& row : kBuiltInRows) {
            set.insert(row.id.toString());
        }
        return set;
    }();
    return ids;
}

std::optional<QString> CatalogueRowCheck::builtInTitle(const QString& id)
{
    for (const BuiltInRow& row : kBuiltInRows) {
        if (row.id == id) {
            return row.title.toString();
        }
    }
    return std::nullopt;
}

} // namespace olvane
