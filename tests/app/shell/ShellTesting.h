// What the shell's tests share: an app with no platform and nobody signed in.
#pragma once

#include "app/platform/NetworkTransport.h"
#include "app/signin/SignInService.h"
#include "tests/support/FakeSecretStore.h"
#include "tests/support/TempDir.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace olvane::test {

/// Makes the sign-in service of an app whose config file is missing (so no platform), its
/// secrets kept in memory.
inline std::function<std::unique_ptr<SignInService>()> signedOutAuthService(QString missingConfig)
{
    return [missingConfig] {
        SignInService::Dependencies deps;
        deps.secrets = std::make_shared<FakeSecretStore>();
        deps.transport = std::make_shared<NetworkTransport>();
        return std::make_unique<SignInService>(missingConfig, std::move(deps));
    };
}

/// Points XDG_DATA_HOME at a folder of its own, so that whatever the app's signed-in services
/// keep goes there; puts it back as it was at the end.
class ScopedDataHome
{
public:
    ScopedDataHome()
        : m_saved(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    }
    ~ScopedDataHome()
    {
        if (m_saved.isNull()) {
            qunsetenv("XDG_DATA_HOME");
        } else {
            qputenv("XDG_DATA_HOME", m_saved);
        }
    }
    ScopedDataHome(const ScopedDataHome&) = delete;
    ScopedDataHome& operator=(const ScopedDataHome&) = delete;

    TempDir dir;

private:
    QByteArray m_saved;
};

} // namespace olvane::test
