/*
 * Draws a tool button as its label alone, with a rounded fill while hovered and a ring for
 * keyboard focus. The style is also an event filter on its button: enter, leave and hide events
 * set the hover flag, which triggers a repaint and a signal, and the drawing code reads that flag.
 * Because of this per-button state, apply creates a new style for each button. Size and drawing
 * share one padding constant and have to stay in step.
 */
#include "Keyloft/ui/controls/IconButtonStyle.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionToolButton>
#include <QToolButton>

#include "Keyloft/ui/controls/Theme.h"

namespace keyloft {

namespace {
constexpr int padding = 4;
constexpr qreal cornerRadius = 4;
} // namespace

IconButtonStyle::IconButtonStyle(QToolButton* button)
    // A proxy owns its base style, so each instance gets its own copy of the application's style.
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name())), button_(button)
{
    // QWidget::setStyle does not take ownership; as a child, the style is deleted with its button.
    setParent(button);
    button->installEventFilter(this);
}

IconButtonStyle* IconButtonStyle::apply(QToolButton* button)
{
    auto* style = new IconButtonStyle(button);
    button->setStyle(style);
    button->setAutoRaise(true);
    // Reached with Tab only, so a click leaves the focus where it was, for example in a text
    // field.
    button->setFocusPolicy(Qt::TabFocus);
    button->setCursor(Qt::ArrowCursor);
    return style;
}

IconButtonStyle* IconButtonStyle::of(const QToolButton* button)
{
    // Null when the button has a style of another kind.
    return qobject_cast<IconButtonStyle*>(button->style());
}

bool IconButtonStyle::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == button_) {
        switch (event->type()) {
        case QEvent::Enter:
            setHovered(true);
            break;
        case QEvent::Leave:
        // A button hidden under the pointer may not get a Leave, and would still look hovered when
        // shown again.
        case QEvent::Hide:
            setHovered(false);
            break;
        default:
            break;
        }
    }
    // The events are only observed; the button still handles them itself.
    return QProxyStyle::eventFilter(watched, event);
}

void IconButtonStyle::setHovered(bool hovered)
{
    isHovered_ = hovered;
    button_->update();
    emit isHoveredChanged();
}

void IconButtonStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                         const QWidget* widget) const
{
    const auto* toolOption = qstyleoption_cast<const QStyleOptionToolButton*>(option);
    if (control != CC_ToolButton || !toolOption) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // A pressed button is dimmed as a whole: the opacity applies to the fill, label and ring
    // alike.
    if (option->state & State_Sunken) painter->setOpacity(0.5);
    if (isHovered_ && (option->state & State_Enabled)) {
        QColor fill = Theme::color(Theme::Role::primary, option->palette);
        fill.setAlphaF(0.12f);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(option->rect), cornerRadius, cornerRadius);
    }
    QStyleOptionToolButton label = *toolOption;
    label.rect = option->rect.adjusted(padding, padding, -padding, -padding);
    // The pressed, hovered and checked states are removed so the base style does not add its own
    // look for them to the label.
    label.state &= ~(State_Sunken | State_MouseOver | State_On);
    QProxyStyle::drawControl(CE_ToolButtonLabel, &label, painter, widget);
    // The ring needs both flags, so focus that did not come from the keyboard draws none.
    if (option->state & State_HasFocus && option->state & State_KeyboardFocusChange) {
        QColor ring = Theme::color(Theme::Role::accent, option->palette);
        painter->setPen(QPen(ring, 1.5));
        painter->setBrush(Qt::NoBrush);
        // Inset by half the 1.5 pixel pen, so the stroke stays inside the button and is not
        // clipped.
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.75, 0.75, -0.75, -0.75), cornerRadius, cornerRadius);
    }
    painter->restore();
}

QSize IconButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                        const QWidget* widget) const
{
    // Must match the inset of the label when drawing: a 16 x 16 icon gives a 24 x 24 button.
    if (type == CT_ToolButton) return size + QSize(2 * padding, 2 * padding);
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

int IconButtonStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    // No room for a menu arrow and no shift of the label when pressed; dimming already shows the
    // press.
    switch (metric) {
    case PM_MenuButtonIndicator:
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical:
        return 0;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

} // namespace keyloft
