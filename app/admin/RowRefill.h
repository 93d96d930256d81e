// What the company lists' rows share when they are refilled for another record.
#pragma once

#include "app/design/OVNLabel.h"

#include <QLayout>
#include <QWidget>

namespace olvane::rowrefill {

/// Setting a label's text lays it out again even when it is the same.
inline void setTextIfChanged(OVNLabel* label, const QString& text)
{
    if (label->text() != text) {
        label->setText(text);
    }
}

/// Puts `fresh` in `old`'s place in its cell's layout and frees `old`: parts that cannot change
/// in place (a picture, an avatar, marks) are remade.
template <typename Widget>
void replacePart(Widget*& old, Widget* fresh)
{
    delete old->parentWidget()->layout()->replaceWidget(old, fresh);
    fresh->show();
    delete old;
    old = fresh;
}

} // namespace olvane::rowrefill
