#include "ui/controls/Theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPushButton>
#include <QWidget>

namespace keyloft {

namespace {
const char* const roleProperty = "keyloftForegroundRole";

void applyForeground(QWidget* widget, Theme::Role role) {
    // Resolve against the parent's palette: the widget's own one already carries our colour.
    QPalette base = widget->parentWidget() ? widget->parentWidget()->palette() : QApplication::palette(widget);
    QPalette palette = widget->palette();
    const QColor color = Theme::color(role, base);
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, color);
        palette.setColor(group, QPalette::Text, color);
        palette.setColor(group, QPalette::ButtonText, color);
    }
    widget->setPalette(palette);
}
} // namespace

bool Theme::isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor Theme::color(Role role, const QPalette& palette) {
    QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    switch (role) {
    case Role::primary:
        return text;
    case Role::secondary:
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

QColor Theme::regularMaterial(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Window);
}

QColor Theme::thinMaterial(const QPalette& palette) {
    QColor color = palette.color(QPalette::Active, QPalette::Window);
    color = isDark(palette) ? color.lighter(115) : color.darker(103);
    color.setAlphaF(0.94f);
    return color;
}

QFont Theme::systemFont(qreal size, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(qRound(size));
    font.setWeight(weight);
    return font;
}

QFont Theme::monospacedFont(qreal size) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(qRound(size));
    return font;
}

QFont Theme::headline() {
    return systemFont(13, QFont::DemiBold);
}

QFont Theme::callout() {
    return systemFont(12);
}

void Theme::setForeground(QWidget* widget, Role role) {
    widget->setProperty(roleProperty, static_cast<int>(role));
    applyForeground(widget, role);
}

void Theme::refresh(QWidget* root) {
    const auto children = root->findChildren<QWidget*>();
    for (QWidget* widget : children) {
        const QVariant role = widget->property(roleProperty);
        if (role.isValid())
            applyForeground(widget, static_cast<Role>(role.toInt()));
    }
}

void Theme::makeProminent(QPushButton* button) {
    button->setDefault(true);
    button->setAutoDefault(false);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: palette(highlight); color: palette(highlighted-text);"
        " border: none; border-radius: 5px; padding: 4px 12px; }"
        "QPushButton:pressed { background-color: palette(dark); }"
        "QPushButton:disabled { background-color: palette(midlight); color: palette(mid); }"
        "QPushButton:focus { outline: none; }"));
}

} // namespace keyloft
