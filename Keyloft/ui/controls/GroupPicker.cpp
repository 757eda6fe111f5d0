/*
 * Shows group paths in a combo box whose item 0 is the empty path, so item i stands for paths_[i -
 * 1]. The chosen path lives in path_, separate from the index: a user's pick updates it and emits
 * pathChosen, while setPath and setGroups only look it up again with signals blocked.
 */
#include "Keyloft/ui/controls/GroupPicker.h"

#include "Keyloft/ui/controls/ComboAccessibility.h"

#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOption>

#include "Keyloft/ui/controls/FormText.h"

namespace keyloft {

GroupPicker::GroupPicker(const QString& emptyPathLabel, QWidget* parent)
    : QComboBox(parent), emptyPathLabel_(emptyPathLabel)
{
    ComboAccessibility::install();
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(8);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QSize label(fontMetrics().horizontalAdvance(emptyPathLabel_), fontMetrics().height());
    // The style adds its frame and arrow to the label's size, so the minimum leaves room for both.
    setMinimumWidth(style()->sizeFromContents(QStyle::CT_ComboBox, &option, label, this).width());
    setGroups({});
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index equal to the size is valid because of the leading item: with 3 groups, index 3
        // is paths_[2].
        if (index < 0 || index > static_cast<int>(paths_.size())) return;
        path_ = index == 0 ? std::vector<std::string>() : paths_[static_cast<std::size_t>(index - 1)];
        emit pathChosen(path_);
    });
}

void GroupPicker::setGroups(const std::vector<kdbx::KDBXGroup>& groups)
{
    // clear and addItem move the current index; unblocked, that would overwrite path_ before
    // showPath can restore the choice.
    const QSignalBlocker blocker(this);
    clear();
    paths_.clear();
    addItem(emptyPathLabel_);
    for (const kdbx::KDBXGroup& group : groups) {
        paths_.push_back(group.path.names());
        addItem(FormText::pathText(paths_.back()));
    }
    showPath();
}

void GroupPicker::setPath(const std::vector<std::string>& path)
{
    path_ = path;
    const QSignalBlocker blocker(this);
    showPath();
}

void GroupPicker::showPath()
{
    if (path_.empty()) {
        setCurrentIndex(0);
        return;
    }
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        if (paths_[i] == path_) {
            setCurrentIndex(static_cast<int>(i) + 1);
            return;
        }
    }
    // A path that is not (or no longer) in the list: show no item rather than a wrong one.
    setCurrentIndex(-1);
}

} // namespace keyloft
