// The progress rows under the transcript: checks running for a message or for the help on this
// computer, and a device look-up running before a message goes out.
#pragma once

#include "app/diagnostics/checks/CheckModel.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;

namespace olvane {

class ChatSpinner;
class OVNLabel;

/// A spinner, a title and an optional second line (both plain text, muted), and one link-style
/// button at the trailing edge whose press comes out as `cancelClicked`.
class ChatProgressRow : public QWidget
{
    Q_OBJECT

public:
    OVNLabel* titleLabel() const { return m_title; }
    /// Hidden while there is no second line.
    OVNLabel* detailLabel() const { return m_detail; }
    QAbstractButton* cancelButton() const { return m_cancel; }
    ChatSpinner* spinner() const { return m_spinner; }

Q_SIGNALS:
    void cancelClicked();

protected:
    explicit ChatProgressRow(QWidget* parent);
    void display(const QString& title, const std::optional<QString>& detail, const QString& button);

private:
    ChatSpinner* m_spinner;
    OVNLabel* m_title;
    OVNLabel* m_detail;
    QAbstractButton* m_cancel;
};

/// Checks running: "Checking <areas>…" with "Stop" (on-device help) or "Skip checks".
class DiagnosticsProgressRow final : public ChatProgressRow
{
    Q_OBJECT

public:
    DiagnosticsProgressRow(QList<ModuleID> modules, std::optional<CheckProgress> progress,
                           bool isLocal, std::optional<QString> detail = std::nullopt,
                           QWidget* parent = nullptr);

    void setInputs(QList<ModuleID> modules, std::optional<CheckProgress> progress, bool isLocal,
                   std::optional<QString> detail = std::nullopt);

    /// "Checking " + "this computer" or the chat words joined by ", " + "…" (local) or " to include
    /// with your message…", then " <completed>/<total>" once the total is at least 1.
    static QString progressTitle(const QList<ModuleID>& modules,
                                 const std::optional<CheckProgress>& progress, bool isLocal);
    /// "Stop" for the on-device help, else "Skip checks".
    static QString cancelLabel(bool isLocal);
};

/// A device look-up running: its step, an optional hint, and "Send now".
class LookupProgressRow final : public ChatProgressRow
{
    Q_OBJECT

public:
    explicit LookupProgressRow(QString step, std::optional<QString> detail = std::nullopt,
                               QWidget* parent = nullptr);

    void setInputs(QString step, std::optional<QString> detail = std::nullopt);
};

} // namespace olvane
