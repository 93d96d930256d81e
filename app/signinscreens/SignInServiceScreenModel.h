// SignInServiceScreenModel: the sign-in screen's model over the app's sign-in service.
#pragma once

#include "app/signinscreens/SignInScreenModel.h"

#include <QPointer>

namespace olvane {

class InstallLinkStore;
class SignInService;

/// Reads the service's published state and the install-link store's `waiting`, and passes the
/// two actions on. Both objects outlive the screen in the app; should one go first, the model
/// reads as idle.
class SignInServiceScreenModel final : public SignInScreenModel
{
    Q_OBJECT

public:
    SignInServiceScreenModel(SignInService& service, InstallLinkStore* installLinks,
                             QObject* parent = nullptr);

    bool isLoading() const override;
    std::optional<Provider> signingInWith() const override;
    std::optional<QString> errorMessage() const override;
    bool installLinkWaiting() const override;
    std::optional<QUrl> signInAddress() const override;
    void signIn(Provider provider) override;
    void cancelSignIn() override;

private:
    QPointer<SignInService> m_service;
    QPointer<InstallLinkStore> m_installLinks;
};

} // namespace olvane
