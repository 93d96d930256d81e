// SignInScreenModel: what the sign-in screen shows and the two things it can ask for.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace olvane {

/// The sign-in screen's view of the sign-in service: idle, signing in with one provider, or
/// showing the service's error sentence; and whether an install link waits for the sign-in.
/// Main thread only.
class SignInScreenModel : public QObject
{
    Q_OBJECT

public:
    enum class Provider { google, microsoft };

    using QObject::QObject;

    /// A sign-in runs; both provider buttons are disabled.
    virtual bool isLoading() const = 0;
    /// The provider whose button shows the sign-in running.
    virtual std::optional<Provider> signingInWith() const = 0;
    /// The sentence shown in the error box.
    virtual std::optional<QString> errorMessage() const = 0;
    /// An install link waits for the person to sign in.
    virtual bool installLinkWaiting() const = 0;
    /// While a sign-in waits and no browser could be opened: the address to open by hand.
    virtual std::optional<QUrl> signInAddress() const { return std::nullopt; }

    virtual void signIn(Provider provider) = 0;
    /// Ends a running sign-in as cancelled: a system browser cannot tell that it was closed.
    virtual void cancelSignIn() = 0;

Q_SIGNALS:
    /// Any of the values above changed.
    void changed();
};

} // namespace olvane
