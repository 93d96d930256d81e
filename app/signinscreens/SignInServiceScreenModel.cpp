// SignInServiceScreenModel: the sign-in screen's model over the app's sign-in service.
#include "app/signinscreens/SignInServiceScreenModel.h"

#include "app/signin/InstallLinkStore.h"
#include "app/signin/SignInService.h"

namespace olvane {

// Answers the screen's questions by asking the service and the install-link store at each call,
// keeping no copy of their state. Change signals from either are passed on as the one changed()
// signal, which carries no values, so a listener has to read the getters again. Both objects are
// held by QPointer, which turns null when they are deleted, so each method checks before it reads
// or acts.
SignInServiceScreenModel::SignInServiceScreenModel(SignInService& service,
                                                   InstallLinkStore* installLinks, QObject* parent)
    : SignInScreenModel(parent)
    , m_service(&service)
    , m_installLinks(installLinks)
{
    connect(&service, &SignInService::stateChanged, this, &SignInScreenModel::changed);
    if (installLinks != nullptr) {
        connect(installLinks, &InstallLinkStore::waitingChanged, this, &SignInScreenModel::changed);
    }
}

bool SignInServiceScreenModel::isLoading() const
{
    return m_service && m_service->isLoading();
}

std::optional<SignInScreenModel::Provider> SignInServiceScreenModel::signingInWith() const
{
    if (!m_service || !m_service->signingInWith()) {
        return std::nullopt;
    }
    // The two provider enums are matched by name, so neither depends on the other's order or
    // values.
    switch (*m_service->signingInWith()) {
    case SignInService::SignInProvider::google:
        return Provider::google;
    case SignInService::SignInProvider::microsoft:
        return Provider::microsoft;
    }
    return std::nullopt;
}

std::optional<QString> SignInServiceScreenModel::errorMessage() const
{
    if (!m_service) {
        return std::nullopt;
    }
    return m_service->errorMessage();
}

bool SignInServiceScreenModel::installLinkWaiting() const
{
    // The store is null when none was given as well as after its deletion; both read as no link
    // waiting.
    return m_installLinks && m_installLinks->waiting();
}

std::optional<QUrl> SignInServiceScreenModel::signInAddress() const
{
    if (!m_service) {
        return std::nullopt;
    }
    return m_service->signInAddress();
}

void SignInServiceScreenModel::signIn(Provider provider)
{
    if (!m_service) {
        return;
    }
    // Whatever isn't google goes to microsoft, so a third Provider value would need its own branch
    // here and in signingInWith.
    m_service->signIn(provider == Provider::google ? SignInService::SignInProvider::google
                                                   : SignInService::SignInProvider::microsoft);
}

void SignInServiceScreenModel::cancelSignIn()
{
    if (m_service) {
        m_service->cancelSignIn();
    }
}

} // namespace olvane
