// SignInProviderButton: the large Google and Microsoft buttons of the sign-in screen.
#pragma once

#include "app/signinscreens/SignInScreenModel.h"

#include <QAbstractButton>

class QVariantAnimation;

namespace olvane {

/// A 300 × 48 button with 8-point corners whose whole rectangle is clickable: the provider's
/// icon and "Sign in with …" 12 points apart, or, while busy, a small spinner and
/// "Opening browser…". Google is coral with white content; Microsoft white with a graphite
/// border and near-black content.
class SignInProviderButton final : public QAbstractButton
{
    Q_OBJECT

public:
    SignInProviderButton(SignInScreenModel::Provider provider, QWidget* parent = nullptr);

    SignInScreenModel::Provider provider() const { return m_provider; }
    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);
    /// The title for the idle state.
    static QString idleTitle(SignInScreenModel::Provider provider);

    QSize sizeHint() const override { return {300, 48}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor contentColor() const;

    SignInScreenModel::Provider m_provider;
    bool m_busy = false;
    QVariantAnimation* m_spin;
    double m_angle = 0;
};

} // namespace olvane
