#include "ui/controls/GroupPicker.h"

#include "ui/controls/ComboAccessibility.h"

#include <QSignalBlocker>

#include "ui/controls/FormText.h"

namespace keyloft {

GroupPicker::GroupPicker(const QString& emptyPathLabel, QWidget* parent)
    : QComboBox(parent), m_emptyPathLabel(emptyPathLabel) {
    ComboAccessibility::install();
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(8);
    setGroups({});
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0 || index > static_cast<int>(m_paths.size()))
            return;
        m_path = index == 0 ? std::vector<std::string>() : m_paths[static_cast<std::size_t>(index - 1)];
        emit pathChosen(m_path);
    });
}

void GroupPicker::setGroups(const std::vector<kdbx::KDBXGroup>& groups) {
    const QSignalBlocker blocker(this);
    clear();
    m_paths.clear();
    addItem(m_emptyPathLabel);
    for (const kdbx::KDBXGroup& group : groups) {
        m_paths.push_back(group.path.names());
        addItem(FormText::pathText(m_paths.back()));
    }
    showPath();
}

void GroupPicker::setPath(const std::vector<std::string>& path) {
    m_path = path;
    const QSignalBlocker blocker(this);
    showPath();
}

void GroupPicker::showPath() {
    if (m_path.empty()) {
        setCurrentIndex(0);
        return;
    }
    for (std::size_t i = 0; i < m_paths.size(); ++i) {
        if (m_paths[i] == m_path) {
            setCurrentIndex(static_cast<int>(i) + 1);
            return;
        }
    }
    // A path that is not (or no longer) in the list: show no item rather than a wrong one.
    setCurrentIndex(-1);
}

} // namespace keyloft
