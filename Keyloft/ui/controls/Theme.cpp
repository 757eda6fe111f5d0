/*
 * Works out colours and fonts from a palette and the system's fonts, and applies colours to
 * widgets. color() is the centre: it maps a role to a colour, and setForeground() writes that into
 * a widget's palette and records the role, so that refresh() can do it again after a palette
 * change. Prominent buttons go another way, through a style sheet that an event filter rebuilds.
 * mixed() supplies the blended colours for that sheet and for completed().
 */
#include "Keyloft/ui/controls/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QPushButton>
#include <QWidget>

namespace keyloft {

namespace {
const char* const roleProperty = "keyloftForegroundRole";

void applyForeground(QWidget* widget, Theme::Role role)
{
    // Resolve against the parent's palette: the widget's own one already carries our colour.
    QPalette base = widget->parentWidget() ? widget->parentWidget()->palette() : QApplication::palette(widget);
    QPalette palette = widget->palette();
    const QColor color = Theme::color(role, base);
    // The Disabled group is left as it was, so a disabled widget does not take on the role's
    // colour.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, color);
        palette.setColor(group, QPalette::Text, color);
        palette.setColor(group, QPalette::ButtonText, color);
    }
    widget->setPalette(palette);
}
} // namespace

bool Theme::isDark(const QPalette& palette)
{
    // lightness() runs from 0 to 255, so 128 is the middle.
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor Theme::color(Role role, const QPalette& palette)
{
    QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    switch (role) {
    case Role::primary:
        return text;
    case Role::secondary:
        // This sets the alpha outright, whatever the text colour had before.
        text.setAlphaF(0.55f);
        return text;
    case Role::tertiary:
        text.setAlphaF(0.3f);
        return text;
    case Role::accent:
        return palette.color(QPalette::Active, QPalette::Highlight);
    case Role::red:
        return isDark(palette) ? QColor(0xff, 0x45, 0x3a) : QColor(0xff, 0x3b, 0x30);
    case Role::green:
        return isDark(palette) ? QColor(0x30, 0xd1, 0x58) : QColor(0x28, 0xa7, 0x45);
    }
    return text;
}

QColor Theme::regularMaterial(const QPalette& palette)
{
    return palette.color(QPalette::Active, QPalette::Window);
}

QColor Theme::thinMaterial(const QPalette& palette)
{
    QColor color = palette.color(QPalette::Active, QPalette::Window);
    // Lifts a dark window by 15 % and takes a light one down slightly: white, 255, goes to about
    // 248. lighter() multiplies, so pure black stays black.
    color = isDark(palette) ? color.lighter(115) : color.darker(103);
    color.setAlphaF(0.94f);
    return color;
}

QFont Theme::systemFont(qreal size, QFont::Weight weight)
{
    QFont font = QApplication::font();
    // Sizes are pixels, not points, rounded to whole ones; this replaces the size of the
    // application font.
    font.setPixelSize(qRound(size));
    font.setWeight(weight);
    return font;
}

QFont Theme::monospacedFont(qreal size)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(qRound(size));
    return font;
}

QFont Theme::headline()
{
    return systemFont(13, QFont::DemiBold);
}

QFont Theme::callout()
{
    return systemFont(12);
}

void Theme::setForeground(QWidget* widget, Role role)
{
    widget->setProperty(roleProperty, static_cast<int>(role));
    applyForeground(widget, role);
}

void Theme::refresh(QWidget* root)
{
    // Covers the whole tree below root, but not root itself.
    const auto children = root->findChildren<QWidget*>();
    for (QWidget* widget : children) {
        const QVariant role = widget->property(roleProperty);
        // A widget without the property has no role and is skipped.
        if (role.isValid()) applyForeground(widget, static_cast<Role>(role.toInt()));
    }
}

namespace {
QString prominentSheet(const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
    // Disabled: the accent faded into the background, its label still readable on it.
    const QColor disabledFill = Theme::mixed(highlight, window, 0.4);
    // Blended with the fill, not the window, as the fill is what lies behind the label.
    const QColor disabledText = Theme::mixed(palette.color(QPalette::Active, QPalette::WindowText), disabledFill, 0.6);
    return QStringLiteral("QPushButton { background-color: palette(highlight); color: palette(highlighted-text);"
                          " border: none; border-radius: 5px; padding: 4px 12px; }"
                          "QPushButton:pressed { background-color: palette(dark); }"
                          "QPushButton:disabled { background-color: %1; color: %2; }"
                          "QPushButton:focus { outline: none; }")
        .arg(disabledFill.name(), disabledText.name());
}

// Builds the prominent look again when the palette changes (a light/dark switch at run time).
class ProminentLook : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::PaletteChange) {
            // The cast holds because makeProminent() installs this filter on push buttons only.
            auto* button = static_cast<QPushButton*>(watched);
            // The parent's palette is read because a style sheet can alter the button's own.
            const QString sheet = prominentSheet(button->parentWidget() ? button->parentWidget()->palette()
                                                                        : QApplication::palette(button));
            // Only the two disabled colours are written out as values, so they alone can make the
            // sheet differ. The test also ends the recursion, since setStyleSheet() can itself
            // cause a palette change.
            if (button->styleSheet() != sheet) button->setStyleSheet(sheet);
        }
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

QColor Theme::mixed(const QColor& a, const QColor& b, qreal amount)
{
    const QColor x = a.toRgb();
    const QColor y = b.toRgb();
    // amount is the share of a: 1 gives a, 0 gives b. Black mixed into white at 0.4 gives 0.6 per
    // channel, or 153. Alpha is dropped, so the result is opaque.
    return QColor::fromRgbF(static_cast<float>(x.redF() * amount + y.redF() * (1 - amount)),
                            static_cast<float>(x.greenF() * amount + y.greenF() * (1 - amount)),
                            static_cast<float>(x.blueF() * amount + y.blueF() * (1 - amount)));
}

QPalette Theme::completed(QPalette palette)
{
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        const QColor text = palette.color(group, QPalette::Text);
        const QColor base = palette.color(group, QPalette::Base);
        // A solid blend: black text on a white base gives 0.45 per channel, a grey of about 115.
        palette.setColor(group, QPalette::PlaceholderText, mixed(text, base, 0.55));
    }
    const auto fade = [&palette](QPalette::ColorRole role, QPalette::ColorRole background, qreal amount) {
        // Reads the Active text and background colours, which this function leaves unchanged, so
        // completing a palette twice gives the same result as once.
        palette.setColor(
            QPalette::Disabled, role,
            mixed(palette.color(QPalette::Active, role), palette.color(QPalette::Active, background), amount));
    };
    fade(QPalette::WindowText, QPalette::Window, 0.5);
    fade(QPalette::Text, QPalette::Base, 0.5);
    fade(QPalette::ButtonText, QPalette::Button, 0.5);
    palette.setColor(
        QPalette::Disabled, QPalette::PlaceholderText,
        mixed(palette.color(QPalette::Active, QPalette::Text), palette.color(QPalette::Active, QPalette::Base), 0.4));
    return palette;
}

void Theme::makeProminent(QPushButton* button)
{
    button->setDefault(true);
    button->setAutoDefault(false);
    button->setStyleSheet(
        prominentSheet(button->parentWidget() ? button->parentWidget()->palette() : QApplication::palette(button)));
    // With the button as its parent, the filter lives as long as the button does.
    button->installEventFilter(new ProminentLook(button));
}

} // namespace keyloft
