// FileSecretStore: secrets in files of mode 0600 inside a folder of mode 0700.
#pragma once

#include "app/signin/SecretStore.h"

namespace olvane {

/// One file per item, named from the hex of the service and of the account, so no name can
/// leave the folder. Writes are atomic renames; the folder is made 0700 with the first write and
/// a folder that others can reach is tightened to 0700.
class FileSecretStore final : public SecretStore
{
public:
    explicit FileSecretStore(QString folder);

    QCoro::Task<Result<std::optional<QByteArray>>> read(QString service, QString account) override;
    QCoro::Task<Result<void>> write(QString service, QString account, QByteArray secret) override;
    QCoro::Task<Result<void>> remove(QString service, QString account) override;

    /// The file that holds an item.
    QString itemPath(const QString& service, const QString& account) const;

private:
    QString m_folder;
};

} // namespace olvane
