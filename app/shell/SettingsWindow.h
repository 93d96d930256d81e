// SettingsWindow: the settings window, 640 x 500, holding the settings page.
#pragma once

#include <QPointer>
#include <QWidget>

namespace olvane {

class OlvaneApp;

/// Its page is built when shown and dropped when closed, like the main window's content.
class SettingsWindow final : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsWindow(OlvaneApp& app, QWidget* parent = nullptr);

    QWidget* page() const { return m_page; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    OlvaneApp& m_app;
    QPointer<QWidget> m_page;
};

} // namespace olvane
