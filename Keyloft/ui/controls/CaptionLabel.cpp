/*
 * Applies the caption font and colour once, in the constructor; everything else is QLabel's
 * behaviour.
 */
#include "Keyloft/ui/controls/CaptionLabel.h"

#include "Keyloft/ui/controls/Theme.h"

namespace keyloft {

CaptionLabel::CaptionLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setFont(Theme::systemFont(11, QFont::Medium));
    Theme::setForeground(this, Theme::Role::secondary);
}

} // namespace keyloft
