// LoginView: the sign-in screen, shown while nobody is signed in.
#pragma once

#include "app/signinscreens/SignInScreenModel.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace olvane {

class OVNGhostButton;
class OVNLabel;
class SignInProviderButton;

/// The product's name and strapline, the Google and Microsoft buttons, the service's error
/// sentence, a way to cancel a sign-in that waits on the browser, and the legal links. Every
/// text from outside is shown as plain text.
class LoginView : public QWidget
{
    Q_OBJECT

public:
    struct Settings
    {
        QString displayName = QStringLiteral("Olvane");
        QString strapline = QStringLiteral("IT help that lives on your computer");
        QUrl termsURL = QUrl(QStringLiteral("https://olvane.com/terms"));
        QUrl privacyURL = QUrl(QStringLiteral("https://olvane.com/privacy"));
        /// Opens an address in the default browser; only https addresses reach it.
        std::function<void(const QUrl&)> openURL;
    };

    LoginView(SignInScreenModel& model, Settings settings, QWidget* parent = nullptr);

    SignInProviderButton* googleButton() const { return m_google; }
    SignInProviderButton* microsoftButton() const { return m_microsoft; }
    OVNGhostButton* cancelButton() const { return m_cancel; }
    /// The error box; hidden while there is no error sentence.
    QWidget* errorBox() const { return m_errorBox; }
    OVNLabel* errorLabel() const { return m_errorText; }
    OVNLabel* installLinkLabel() const { return m_installLink; }
    /// The address to open by hand and its copy button; hidden unless no browser opened.
    QWidget* signInAddressBlock() const { return m_manual; }
    OVNLabel* signInAddressLabel() const { return m_addressText; }
    OVNGhostButton* copyAddressButton() const { return m_copyAddress; }

    /// The legal caption's text: "By signing in, you agree to <name>'s".
    static QString legalCaption(const QString& displayName);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    /// Sizes the error sentence: one line when it fits, else wrapped to the room there is.
    void fitErrorText();
    void open(const QUrl& url) const;

    QPointer<SignInScreenModel> m_model;
    Settings m_settings;
    SignInProviderButton* m_google;
    SignInProviderButton* m_microsoft;
    OVNGhostButton* m_cancel;
    QWidget* m_errorBox;
    OVNLabel* m_errorText;
    OVNLabel* m_installLink;
    OVNLabel* m_explanation = nullptr;
    QWidget* m_manual = nullptr;
    OVNLabel* m_addressText = nullptr;
    OVNGhostButton* m_copyAddress = nullptr;
};

} // namespace olvane
