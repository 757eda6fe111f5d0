/*
 * Gives Qt a factory that recognises two combo box classes by name and wraps them in an adapter.
 * The adapter reports the label as the name, the current text as the value, and opens the popup
 * for both of its actions.
 */
#include "Keyloft/ui/controls/ComboAccessibility.h"

#include <QAccessibleWidget>
#include <QComboBox>

namespace keyloft::ComboAccessibility {

namespace {

class LabelledCombo : public QAccessibleWidget {
public:
    explicit LabelledCombo(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    QString text(QAccessible::Text kind) const override
    {
        // A combo box without an accessible name falls through and reports its current text as the
        // name.
        if (kind == QAccessible::Name && !combo()->accessibleName().isEmpty()) return combo()->accessibleName();
        if (kind == QAccessible::Name || kind == QAccessible::Value) return combo()->currentText();
        return QAccessibleWidget::text(kind);
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }

    void doAction(const QString& action) override
    {
        if (action == showMenuAction() || action == pressAction()) combo()->showPopup();
    }

private:
    QComboBox* combo() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* labelledCombos(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType()) return nullptr;
    if (className == QLatin1String("keyloft::ChoicePicker") || className == QLatin1String("keyloft::GroupPicker"))
        return new LabelledCombo(static_cast<QComboBox*>(object));
    // Null leaves the object to Qt's other accessibility factories.
    return nullptr;
}

} // namespace

void install()
{
    // A local static runs its initialiser once, so every picker can call this from its
    // constructor.
    static const bool installed = [] {
        QAccessible::installFactory(labelledCombos);
        return true;
    }();
    (void)installed;
}

} // namespace keyloft::ComboAccessibility
