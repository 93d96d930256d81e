// NotSetUpView: shown to a signed-in person whose company is not on the platform yet.
#pragma once

#include <QWidget>

#include <functional>

namespace olvane {

class OVNLabel;

/// Says that the company isn't set up, whom the person is signed in as, and offers to sign
/// out. The content column is never wider than 480 points; a long e-mail is shortened in the
/// middle. The e-mail is shown as plain text.
class NotSetUpView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxContentWidth = 480;

    NotSetUpView(const QString& email, std::function<void()> onSignOut, QWidget* parent = nullptr);

    OVNLabel* emailLabel() const { return m_email; }
    QWidget* content() const { return m_content; }
    QWidget* signOutButton() const { return m_signOut; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::function<void()> m_onSignOut;
    QWidget* m_content;
    OVNLabel* m_title;
    OVNLabel* m_email;
    OVNLabel* m_advice;
    QWidget* m_signOut;
};

} // namespace olvane
