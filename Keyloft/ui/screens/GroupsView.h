#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "KDBX/document/KDBXGroup.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace keyloft {

class AlertPage;
class GroupPicker;
class VaultStore;
class WarningLabel;

// The sheet in which groups are added, renamed and deleted. Every change goes through the store,
// which saves the file at once; the list follows the store's groups. Closes by emitting dismissed().
class GroupsView : public QWidget {
    Q_OBJECT

public:
    explicit GroupsView(VaultStore& store, QWidget* parent = nullptr);

    const std::optional<kdbx::KDBXGroup>& renaming() const { return renaming_; }
    const std::optional<kdbx::KDBXGroup>& pendingDeletion() const { return pendingDeletion_; }
    // Empty when no message is shown.
    QString validationError() const { return validationError_; }
    // The delete confirmation on screen, if any.
    AlertPage* alert() const { return alert_; }

    // The confirmation's message: the name in quotes, the direct entry count when there are any.
    static QString deletionMessage(const kdbx::KDBXGroup& group, int subgroups = 0);

    void addGroup();
    void startRenaming(const kdbx::KDBXGroup& group);
    void saveRename();
    void cancelRename();
    void requestDeletion(const kdbx::KDBXGroup& group);
    void confirmDeletion();
    void cancelDeletion();

signals:
    void dismissed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The sheet, top to bottom.
    void buildList(QVBoxLayout* column);
    void buildAddSection(QVBoxLayout* column);
    void buildDoneRow(QVBoxLayout* column);
    int subgroupCount(const kdbx::KDBXGroup& group) const;
    std::optional<QString> duplicateName(const QString& name, const std::vector<std::string>& parent) const;
    void rebuildList();
    QWidget* buildRow(const kdbx::KDBXGroup& group, QWidget* parent);
    void setValidationError(const QString& message);
    void updateAlert();

    VaultStore& store_;
    std::optional<kdbx::KDBXGroup> renaming_;
    QString renameText_;
    std::optional<kdbx::KDBXGroup> pendingDeletion_;
    QString validationError_;

    QStackedLayout* pages_;
    QWidget* content_;
    QLabel* emptyText_;
    QScrollArea* scroll_;
    QWidget* rows_;
    QLineEdit* renameField_ = nullptr;
    QLineEdit* newGroupName_;
    GroupPicker* parentPicker_;
    QPushButton* addButton_;
    WarningLabel* warning_;
    QPointer<AlertPage> alert_;
};

} // namespace keyloft
