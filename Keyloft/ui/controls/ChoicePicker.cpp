/*
 * Keeps the combo box index and an integer value in step: a pick looks its value up in choices_
 * and emits it, while setValue moves the index with signals blocked.
 */
#include "Keyloft/ui/controls/ChoicePicker.h"

#include "Keyloft/ui/controls/ComboAccessibility.h"

#include <QSignalBlocker>

namespace keyloft {

ChoicePicker::ChoicePicker(const QString& accessibleName, std::vector<std::pair<QString, int>> choices, QWidget* parent)
    : QComboBox(parent), choices_(std::move(choices))
{
    ComboAccessibility::install();
    setAccessibleName(accessibleName);
    for (const auto& [text, value] : choices_)
        addItem(text, value);
    // Connected after the items are added, because the first addItem selects index 0 and would
    // report it as a choice.
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(choices_.size())) return;
        value_ = choices_[static_cast<std::size_t>(index)].second;
        emit valueChosen(value_);
    });
}

void ChoicePicker::setValue(int value)
{
    // Kept even when findData returns -1 and no item is shown.
    value_ = value;
    const QSignalBlocker blocker(this);
    setCurrentIndex(findData(value));
}

} // namespace keyloft
