// ChatBottomArea: what sits under the transcript: the progress rows, the waiting check results,
// the send error, the composer and the footer line.
#pragma once

#include <QWidget>

class QAbstractButton;

namespace olvane {

class ChatScreen;
class ChatTextInput;
class DiagnosticsProgressRow;
class HandoffRow;
class LookupProgressRow;
class OVNLabel;

/// Each row follows the store field it shows; the composer is bound to the screen's text.
class ChatBottomArea final : public QWidget
{
    Q_OBJECT

public:
    /// The message field shows at most this many lines; longer text scrolls inside it.
    static constexpr int kMaxLines = 6;

    explicit ChatBottomArea(ChatScreen& screen);

    QWidget* sharingLogsRow() const { return m_sharingRow; }
    OVNLabel* sharingLogsLabel() const { return m_sharingLabel; }
    DiagnosticsProgressRow* diagnosticsRow() const { return m_diagnostics; }
    LookupProgressRow* lookupRow() const { return m_lookup; }
    QWidget* complianceRow() const { return m_complianceRow; }
    HandoffRow* handoffRow() const { return m_handoff; }
    OVNLabel* sendErrorLabel() const { return m_sendError; }
    ChatTextInput* messageField() const { return m_field; }
    QAbstractButton* sendButton() const { return m_send; }
    OVNLabel* footerLabel() const { return m_footer; }

    void refresh();
    /// Shows the screen's text in the field unless it is already there.
    void showMessageText();
    void focusComposer();

private:
    void fitField();

    ChatScreen& m_screen;
    QWidget* m_sharingRow;
    OVNLabel* m_sharingLabel;
    DiagnosticsProgressRow* m_diagnostics;
    LookupProgressRow* m_lookup;
    QWidget* m_complianceRow;
    HandoffRow* m_handoff;
    OVNLabel* m_sendError;
    QWidget* m_composer;
    ChatTextInput* m_field;
    QAbstractButton* m_send;
    OVNLabel* m_footer;
};

} // namespace olvane
