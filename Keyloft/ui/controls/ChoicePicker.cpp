#include "ui/controls/ChoicePicker.h"

#include "ui/controls/ComboAccessibility.h"

#include <QSignalBlocker>

namespace keyloft {

ChoicePicker::ChoicePicker(const QString& accessibleName, std::vector<std::pair<QString, int>> choices,
                           QWidget* parent)
    : QComboBox(parent), m_choices(std::move(choices)) {
    ComboAccessibility::install();
    setAccessibleName(accessibleName);
    for (const auto& [text, value] : m_choices)
        addItem(text, value);
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(m_choices.size()))
            return;
        m_value = m_choices[static_cast<std::size_t>(index)].second;
        emit valueChosen(m_value);
    });
}

void ChoicePicker::setValue(int value) {
    m_value = value;
    const QSignalBlocker blocker(this);
    setCurrentIndex(findData(value));
}

} // namespace keyloft
