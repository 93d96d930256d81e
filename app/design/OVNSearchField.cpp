// OVNSearchField: a single-line search box with a magnifier.
#include "app/design/OVNSearchField.h"

#include "app/design/OVNAppearance.h"
#include "app/design/OVNIcon.h"
#include "app/design/OVNPaint.h"
#include "app/design/OVNType.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>

namespace olvane {

// Wraps a frameless line edit and a magnifier in a panel that this widget paints itself. The edit
// holds the text: text and setText go straight to it, and its textChanged is passed on as this
// widget's own signal. applyColors runs once during construction and again on each scheme change.
OVNSearchField::OVNSearchField(const QString& placeholder, std::optional<int> width,
                               QWidget* parent)
    : QWidget(parent)
    , m_magnifier(new OVNIconView(QStringLiteral("magnifyingglass"), 12, QFont::Medium, this))
    , m_edit(new QLineEdit(this))
{
    m_magnifier->setColor(OVNColor::muted());
    m_edit->setFrame(false);
    m_edit->setPlaceholderText(placeholder);
    m_edit->setFont(OVNType::font(OVNType::Style::searchField));
    m_edit->setClearButtonEnabled(false);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(8);
    row->addWidget(m_magnifier, 0, Qt::AlignVCenter);
    row->addWidget(m_edit, 1, Qt::AlignVCenter);

    setFixedHeight(34);
    if (width) {
        // A fixed width overrides whatever the layout offers.
        setFixedWidth(*width);
    } else {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    applyColors();
    connect(&OVNAppearance::shared(), &OVNAppearance::schemeChanged, this,
            &OVNSearchField::applyColors);
    // Signal to signal, so it fires for typing and for setText alike. Setting the text it already
    // has emits nothing, which ends a loop between the field and its listener.
    connect(m_edit, &QLineEdit::textChanged, this, &OVNSearchField::textChanged);
}

QString OVNSearchField::text() const
{
    return m_edit->text();
}

void OVNSearchField::setText(const QString& text)
{
    m_edit->setText(text);
}

void OVNSearchField::applyColors()
{
    QPalette palette = m_edit->palette();
    // The edit must not paint a background of its own, or it would cover the panel beneath it.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    palette.setColor(QPalette::Text, OVNColor::ink().resolved());
    palette.setColor(QPalette::PlaceholderText, OVNColor::muted().resolved());
    palette.setColor(QPalette::Highlight, OVNColor::coral().resolved());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    m_edit->setPalette(palette);
    // The palette recolours only the edit; the panel's fill and outline are resolved in paintEvent
    // and need this repaint.
    update();
}

void OVNSearchField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    OVNPaint::panel(painter, rect(), 6, OVNColor::surface().resolved(),
                    OVNColor::line().resolved());
}

} // namespace olvane
