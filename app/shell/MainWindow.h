// MainWindow: the "main" window; its content lives only while the window is shown.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QMenuBar;

namespace olvane {

/// Titled "Olvane", 1080 x 700 by default, at least 900 x 600, with the app's menus in a row
/// above the content (or where the desktop keeps windows' menus, there). Showing builds the
/// content; closing tears it down (its tasks end, its stores are freed) and the process keeps
/// running.
class MainWindow final : public QWidget
{
    Q_OBJECT

public:
    /// The window's menu bar, empty until the app puts its commands in it.
    QMenuBar* menuBar() const { return m_menuBar; }

    static constexpr QSize kDefaultSize{1080, 700};
    static constexpr QSize kMinimumSize{900, 600};

    explicit MainWindow(std::function<QWidget*(QWidget*)> makeContent, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<QWidget*(QWidget*)> m_makeContent;
    QPointer<QWidget> m_content;
    QMenuBar* m_menuBar;
};

} // namespace olvane
