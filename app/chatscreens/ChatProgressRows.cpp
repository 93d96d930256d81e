// The progress rows: their titles and their shared layout.
#include "app/chatscreens/ChatProgressRows.h"

#include "app/assistant/ChatWord.h"
#include "app/chatscreens/ChatControls.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"

#include <QHBoxLayout>
#include <QStringList>
#include <QVBoxLayout>

namespace olvane {

namespace {

/// Muted at 80 % opacity, for the second line.
OVNAdaptiveColor fadedMuted()
{
    // The alpha is set on a copy, and in both variants, so the second line is equally faint in
    // light and dark. setAlphaF replaces the alpha the colour already had instead of scaling it.
    OVNAdaptiveColor color = OVNColor::muted();
    color.light.setAlphaF(0.8);
    color.dark.setAlphaF(0.8);
    return color;
}

} // namespace

ChatProgressRow::ChatProgressRow(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The spinner sits centred on the title's first line.
    auto* spinnerHolder = new QWidget(this);
    auto* spinnerBox = new QVBoxLayout(spinnerHolder);
    const int lineHeight = QFontMetrics(OVNType::arial(12)).height();
    // Half of the height left over goes above the spinner: a 16-pixel line with a 12-pixel spinner
    // would give 2. If the spinner is taller than the line the difference is negative, and max
    // turns it into no inset.
    spinnerBox->setContentsMargins(0, std::max(0, (lineHeight - ChatSpinner::kSmall) / 2), 0, 0);
    m_spinner = new ChatSpinner(ChatSpinner::kSmall, spinnerHolder);
    spinnerBox->addWidget(m_spinner);
    row->addWidget(spinnerHolder, 0, Qt::AlignTop);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    // Both labels start empty. The subclass constructors fill them by calling setInputs, which
    // ends in display.
    m_title = wrappingLabel(QString(), OVNType::arial(12), OVNColor::muted(), this);
    m_detail = wrappingLabel(QString(), OVNType::arial(11), fadedMuted(), this);
    lines->addWidget(m_title);
    lines->addWidget(m_detail);
    // The text column is the only stretching item, so it takes the spare width and keeps the
    // button at the trailing edge.
    row->addLayout(lines, 1);

    m_cancel = new ChatLinkButton(QString(), this);
    connect(m_cancel, &QAbstractButton::clicked, this, &ChatProgressRow::cancelClicked);
    row->addWidget(m_cancel, 0, Qt::AlignTop);
}

void ChatProgressRow::display(const QString& title, const std::optional<QString>& detail,
                              const QString& button)
{
    m_title->setText(title);
    m_detail->setText(detail.value_or(QString()));
    // Visibility follows whether a detail was given, not whether it has text: an empty string that
    // is present still shows the line.
    m_detail->setVisible(detail.has_value());
    m_cancel->setText(button);
    m_cancel->updateGeometry();
}

DiagnosticsProgressRow::DiagnosticsProgressRow(QList<ModuleID> modules,
                                               std::optional<CheckProgress> progress, bool isLocal,
                                               std::optional<QString> detail, QWidget* parent)
    : ChatProgressRow(parent)
{
    setInputs(std::move(modules), std::move(progress), isLocal, std::move(detail));
}

// The row keeps none of these inputs, so each call must pass the full state. Leaving out `detail`
// removes a second line shown earlier.
void DiagnosticsProgressRow::setInputs(QList<ModuleID> modules,
                                       std::optional<CheckProgress> progress, bool isLocal,
                                       std::optional<QString> detail)
{
    display(progressTitle(modules, progress, isLocal), detail, cancelLabel(isLocal));
}

// No modules, a local run and progress 2 of 5 give "Checking this computer… 2/5". The same call
// with isLocal false gives "Checking this computer to include with your message… 2/5".
QString DiagnosticsProgressRow::progressTitle(const QList<ModuleID>& modules,
                                              const std::optional<CheckProgress>& progress,
                                              bool isLocal)
{
    QString subject = QStringLiteral("this computer");
    if (!modules.isEmpty()) {
        QStringList words;
        for (ModuleID module : modules) {
            words << chatWord(module);
        }
        subject = words.join(QStringLiteral(", "));
    }
    QString title = QStringLiteral("Checking ") + subject +
                    (isLocal ? QStringLiteral("\u2026")
                             : QStringLiteral(" to include with your message\u2026"));
    // A missing progress or a total of 0 leaves the count out, so the title never ends in "0/0".
    if (progress && progress->total >= 1) {
        title += QStringLiteral(" %1/%2").arg(progress->completed).arg(progress->total);
    }
    return title;
}

QString DiagnosticsProgressRow::cancelLabel(bool isLocal)
{
    return isLocal ? QStringLiteral("Stop") : QStringLiteral("Skip checks");
}

LookupProgressRow::LookupProgressRow(QString step, std::optional<QString> detail, QWidget* parent)
    : ChatProgressRow(parent)
{
    setInputs(std::move(step), std::move(detail));
}

void LookupProgressRow::setInputs(QString step, std::optional<QString> detail)
{
    display(step, detail, QStringLiteral("Send now"));
}

} // namespace olvane
