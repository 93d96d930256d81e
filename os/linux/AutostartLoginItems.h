// AutostartLoginItems: the login item as an XDG autostart desktop entry.
#pragma once

#include "os/LoginItems.h"

namespace olvane {

/// `<XDG_CONFIG_HOME>/autostart/<id>.desktop`: present and not hidden is enabled; registering
/// writes it atomically, unregistering deletes it. An entry that hides itself (the desktop's own
/// way to switch an autostart off) counts as not registered and is replaced on registering.
class AutostartLoginItems final : public LoginItems
{
public:
    /// What the entry passes the program, so that a start at login can be told from one by hand.
    static constexpr QStringView kAtLoginArgument = u"--at-login";

    /// `program` is the absolute path the entry starts.
    AutostartLoginItems(QString entryPath, QString program);

    /// The entry of this user's configuration folder, for the bundle's executable.
    static AutostartLoginItems live();
    static QString defaultEntryPath(const QString& applicationId);

    Status status() const override;
    Result<void> registerItem() override;
    Result<void> unregisterItem() override;

    const QString& entryPath() const { return m_entryPath; }
    /// The entry's text; the program path is quoted as the Exec key requires.
    static QByteArray entryText(const QString& program);

private:
    QString m_entryPath;
    QString m_program;
};

} // namespace olvane
