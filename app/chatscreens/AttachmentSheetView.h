// AttachmentSheetView: what an earlier message of the employee's carried, summarised and then
// shown character for character.
#pragma once

#include "app/chatscreens/ChatScreenActions.h"
#include "app/diagnostics/report/FindingsSerializer.h"

#include <QMap>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

class QPlainTextEdit;

namespace olvane {

class OVNGhostButton;
class OVNLabel;

/// The findings document inside a payload's diagnostics block; nothing for a payload without
/// a whole block or whose block is not a findings document (a compliance request, say).
std::optional<FindingsEnvelope> attachmentFindings(const QString& payload);
/// The payload names the compliance schema anywhere (also in the person's own words).
bool attachmentIsCompliance(const QString& payload);
/// "Removed: " and each "<count> <kind>", kinds in ascending order, joined by ", "; empty for
/// no redactions.
QString removedLine(const QMap<QString, std::int64_t>& redactions);

/// The sheet: 560 × 480, a title with "Done", the explanation, a summary of a findings
/// document, and the whole payload in a monospaced, selectable, scrolling box. "Done" and
/// Escape both ask to close.
class AttachmentSheetView : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize kSize{560, 480};

    explicit AttachmentSheetView(const AttachmentSheet& sheet, QWidget* parent = nullptr);

    const AttachmentSheet& sheet() const { return m_sheet; }
    OVNLabel* titleLabel() const { return m_title; }
    OVNLabel* explanationLabel() const { return m_explanation; }
    /// Null without a findings document.
    QWidget* summary() const { return m_summary; }
    /// The finding titles as listed; empty without a document.
    const QList<OVNLabel*>& findingTitles() const { return m_findingTitles; }
    /// Null unless the document lists no findings.
    OVNLabel* noProblemsLabel() const { return m_noProblems; }
    /// Null without redactions.
    OVNLabel* removedLabel() const { return m_removed; }
    QPlainTextEdit* payloadBox() const { return m_payload; }
    OVNGhostButton* doneButton() const { return m_done; }

Q_SIGNALS:
    /// onClose: "Done" or Escape.
    void closeRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    AttachmentSheet m_sheet;
    OVNLabel* m_title = nullptr;
    OVNLabel* m_explanation = nullptr;
    QWidget* m_summary = nullptr;
    QList<OVNLabel*> m_findingTitles;
    OVNLabel* m_noProblems = nullptr;
    OVNLabel* m_removed = nullptr;
    QPlainTextEdit* m_payload = nullptr;
    OVNGhostButton* m_done = nullptr;
};

} // namespace olvane
