#pragma once

#include <string>
#include <vector>

#include <QComboBox>

#include "KDBX/document/KDBXGroup.h"

namespace keyloft {

// A picker of group paths: first an item standing for the empty path ("Ungrouped", "Top level"),
// then one item per group, shown as its path joined with " / ". The chosen path is kept even when
// the list is refilled without it, so a refill never moves the choice somewhere else.
class GroupPicker : public QComboBox {
    Q_OBJECT

public:
    // Never narrower than `emptyPathLabel` needs, in whatever language it is; group paths may be cut.
    GroupPicker(const QString& emptyPathLabel, QWidget* parent = nullptr);

    void setGroups(const std::vector<kdbx::KDBXGroup>& groups);
    const std::vector<std::string>& path() const { return path_; }
    void setPath(const std::vector<std::string>& path);

signals:
    // Another item was chosen (not by setPath or setGroups).
    void pathChosen(const std::vector<std::string>& path);

private:
    void showPath();

    QString emptyPathLabel_;
    std::vector<std::vector<std::string>> paths_;
    std::vector<std::string> path_;
};

} // namespace keyloft
