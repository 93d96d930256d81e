// AppVersionFooter: the "Version 1.2 (34)" line, marked " · Dev" off the production platform.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <optional>

class QLabel;

namespace olvane {

/// The platform's production hosts (deployment values).
inline const QString kProductionAPIHost = QStringLiteral("api.olvane.com");

/// One selectable line of small graphite text in the design's type; places nothing around itself.
class AppVersionFooter final : public QWidget
{
    Q_OBJECT

public:
    explicit AppVersionFooter(QWidget* parent = nullptr);

    /// `screen` on the page colour with the version line centred under it, 12 above the bottom.
    static QWidget* under(QWidget* screen, QWidget* parent = nullptr);

    /// From the bundle's Info.plist and config.plist's APIBaseURL (untrimmed).
    static QString versionText();
    static QString versionText(const std::optional<QMap<QString, QVariant>>& infoDictionary,
                               const std::optional<QString>& apiBaseURL);

protected:
    void enterEvent(QEnterEvent* event) override;

private:
    QLabel* m_label = nullptr;
};

} // namespace olvane
