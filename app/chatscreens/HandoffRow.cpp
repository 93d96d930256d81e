// HandoffRow: the sentence and the row.
#include "app/chatscreens/HandoffRow.h"

#include "app/chatscreens/ChatControls.h"
#include "app/design/OVNIcon.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"

#include <QHBoxLayout>

namespace olvane {

// Shows one row of paperclip, sentence and remove button, where the sentence takes all spare
// width. The constructor leaves the label empty and passes its result to setResult, so first and
// later results are worded the same way, and a press on the button is passed on as a signal.
HandoffRow::HandoffRow(const DiagnosticsResult& result, QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* clip = new OVNIconView(OVNIcon("paperclip"), 13, QFont::Normal, this);
    clip->setColor(OVNColor::coralPressed());
    row->addWidget(clip, 0, Qt::AlignVCenter);
    m_text = wrappingLabel(QString(), OVNType::arial(12), OVNColor::ink(), this);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    m_remove = new ChatLinkButton(QStringLiteral("Remove"), this);
    connect(m_remove, &QAbstractButton::clicked, this, &HandoffRow::removeClicked);
    row->addWidget(m_remove, 0, Qt::AlignVCenter);
    // Has to follow the creation of m_text, which setResult writes to at once.
    setResult(result);
}

void HandoffRow::setResult(const DiagnosticsResult& result)
{
    m_text->setText(sentence(result.problems().size()));
}

QString HandoffRow::sentence(qsizetype problems)
{
    // The second argument fills only the plural ending: 1 gives "1 problem", 0 gives "0 problems".
    return QStringLiteral("Check results will be attached to your next message (%1 problem%2 "
                          "found).")
        .arg(problems)
        .arg(problems == 1 ? QString() : QStringLiteral("s"));
}

} // namespace olvane
