/*
 * Draws the store's groups as an indented list that can be renamed in place or deleted, with a row
 * below for adding more. User actions set renaming_ or pendingDeletion_ and then redraw from that
 * state: rebuildList() makes the rows afresh, updateAlert() swaps the content for a confirmation
 * page. Changes go to the store, whose groupsChanged signal brings rebuildList() back, so no row
 * is patched by hand. Since a rebuild throws the rows away, whatever must outlive one, such as a
 * half-typed new name, is kept in members.
 */
#include "Keyloft/ui/screens/GroupsView.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "Keyloft/model/StoreOperation.h"
#include "Keyloft/model/VaultStore.h"
#include "Keyloft/ui/controls/AlertPage.h"
#include "Keyloft/ui/controls/CaptionLabel.h"
#include "Keyloft/ui/controls/Divider.h"
#include "Keyloft/ui/controls/FormText.h"
#include "Keyloft/ui/controls/GroupPicker.h"
#include "Keyloft/ui/controls/SymbolButton.h"
#include "Keyloft/ui/controls/SymbolLabel.h"
#include "Keyloft/ui/controls/Theme.h"
#include "Keyloft/ui/controls/WarningLabel.h"

namespace keyloft {

namespace {
constexpr int sheetWidth = 420;
constexpr int indentStep = 14;
// Bounds for the list's height in rebuildList(): rows that need 90 pixels still get 160, while
// rows that need 400 get 240 and scroll.
constexpr int listMinHeight = 160;
constexpr int listMaxHeight = 240;
} // namespace

// Uses one stacked layout for two kinds of page: content_ with the sheet itself, and the
// confirmation that updateAlert() puts in its place. The store is held by reference and must
// outlive the sheet. The first rebuildList() has to stay last, because it touches the parent
// picker, the empty text and the scroll area that the build methods create.
GroupsView::GroupsView(VaultStore& store, QWidget* parent) : QWidget(parent), store_(store)
{
    setObjectName(QStringLiteral("groupsView"));
    setFixedWidth(sheetWidth);
    pages_ = new QStackedLayout(this);
    content_ = new QWidget(this);
    pages_->addWidget(content_);

    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(16, 14, 16, 12);
    column->setSpacing(10);

    auto* title = new QLabel(tr("Groups"), content_);
    title->setObjectName(QStringLiteral("groupsHeading"));
    title->setFont(Theme::headline());
    column->addWidget(title);
    buildList(column);
    column->addWidget(new Divider(content_));
    buildAddSection(column);
    column->addWidget(new Divider(content_));
    buildDoneRow(column);
    connect(&store_, &VaultStore::groupsChanged, this, &GroupsView::rebuildList);

    rebuildList();
}

// Puts the empty text and the scrolling list into the same column; rebuildList() shows one and
// hides the other.
void GroupsView::buildList(QVBoxLayout* column)
{
    emptyText_ = new QLabel(tr("No groups yet. Add one below to organise your entries."), content_);
    emptyText_->setObjectName(QStringLiteral("noGroups"));
    emptyText_->setFont(Theme::callout());
    emptyText_->setWordWrap(true);
    Theme::setForeground(emptyText_, Theme::Role::secondary);
    column->addWidget(emptyText_);

    scroll_ = new QScrollArea(content_);
    scroll_->setObjectName(QStringLiteral("groupList"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // Lets rows_ follow the viewport's width, so each row can push its buttons to the right edge.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rows_ = new QWidget(scroll_);
    auto* rowsLayout = new QVBoxLayout(rows_);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(2);
    // Keeps a few rows together at the top; otherwise they would spread over the list's minimum
    // height.
    rowsLayout->setAlignment(Qt::AlignTop);
    scroll_->setWidget(rows_);
    column->addWidget(scroll_);
}

void GroupsView::buildAddSection(QVBoxLayout* column)
{
    auto* addSection = new QVBoxLayout;
    addSection->setSpacing(6);
    addSection->addWidget(new CaptionLabel(tr("New group"), content_));
    auto* addRow = new QHBoxLayout;
    addRow->setSpacing(6);
    newGroupName_ = new QLineEdit(content_);
    newGroupName_->setObjectName(QStringLiteral("newGroupName"));
    newGroupName_->setPlaceholderText(tr("Name"));
    newGroupName_->setAccessibleName(tr("New group"));
    addRow->addWidget(newGroupName_, 1);
    parentPicker_ = new GroupPicker(tr("Top level"), content_);
    parentPicker_->setObjectName(QStringLiteral("newGroupParent"));
    parentPicker_->setAccessibleName(tr("Parent group"));
    // The limit gives way to the picker's own minimum, so the maximum cannot drop below it: a
    // minimum of 90 gives 130, one of 150 gives 150.
    parentPicker_->setMaximumWidth(std::max(130, parentPicker_->minimumWidth()));
    addRow->addWidget(parentPicker_);
    addButton_ = new QPushButton(tr("Add Group"), content_);
    addButton_->setObjectName(QStringLiteral("addGroup"));
    // textChanged has not fired for the box that starts out empty, so the disabled state is set by
    // hand.
    addButton_->setEnabled(false);
    addRow->addWidget(addButton_);
    addSection->addLayout(addRow);
    warning_ = new WarningLabel(content_);
    warning_->setObjectName(QStringLiteral("validationError"));
    warning_->setSymbolVisible(false);
    addSection->addWidget(warning_);
    column->addLayout(addSection);
    // Uses the same trimming as addGroup(), so a name of blanks alone leaves the button disabled.
    // Clearing the box from code comes through here too, which disables the button again after a
    // group is added.
    connect(newGroupName_, &QLineEdit::textChanged, this, [this](const QString& text) {
        addButton_->setEnabled(!FormText::trimmedBlanks(text).isEmpty());
        // A message about the previous name no longer holds.
        setValidationError(QString());
    });
    connect(addButton_, &QPushButton::clicked, this, &GroupsView::addGroup);
    // Return in the name box adds the group instead of closing the sheet.
    newGroupName_->installEventFilter(this);
}

void GroupsView::buildDoneRow(QVBoxLayout* column)
{
    auto* doneRow = new QHBoxLayout;
    doneRow->addStretch(1);
    auto* done = new QPushButton(tr("Done"), content_);
    done->setObjectName(QStringLiteral("doneButton"));
    // A default button acts on Return by itself only inside a QDialog; here keyPressEvent() closes
    // the sheet on that key.
    done->setDefault(true);
    doneRow->addWidget(done);
    column->addLayout(doneRow);
    connect(done, &QPushButton::clicked, this, &GroupsView::dismissed);
}

// Builds one of three sentences, depending on whether there are entries, subgroups, both or
// neither. With 3 entries and 1 subgroup in "Work" it reads: "Work", its 3 entries and its 1
// subgroup with everything in them will be deleted permanently. Both phrases are prepared up
// front, but one with a count of zero is left out.
QString GroupsView::deletionMessage(const kdbx::KDBXGroup& group, int subgroups)
{
    const QString name = QString::fromStdString(group.name);
    const int entryCount = group.entryCount;
    // English picks its singular here, so it reads right without a translation loaded; a
    // translation gives both forms its own plural rules.
    const QString entries =
        entryCount == 1 ? tr("its %n entry", nullptr, entryCount) : tr("its %n entries", nullptr, entryCount);
    // Subgroups go with their group: say so, they are out of sight in the prompt.
    const QString nested = subgroups == 1 ? tr("its %n subgroup with everything in them", nullptr, subgroups)
                                          : tr("its %n subgroups with everything in them", nullptr, subgroups);
    // The values go into a single arg() call on purpose: it fills all places at once, so a group
    // name that itself contains "%2" stays as it is. Chained calls would replace text inside the
    // name.
    if (entryCount > 0 && subgroups > 0)
        return tr("\"%1\", %2 and %3 will be deleted permanently.").arg(name, entries, nested);
    if (entryCount > 0 || subgroups > 0)
        return tr("\"%1\" and %2 will be deleted permanently.").arg(name, entryCount > 0 ? entries : nested);
    return tr("\"%1\" will be deleted permanently.").arg(name);
}

// Counts the groups below this one at every depth, by testing whether its path is the start of
// theirs. For {"Work"}, both {"Work", "Mail"} and {"Work", "Mail", "Old"} count, giving 2.
// {"Workshop"} does not, since whole names are compared and not characters.
int GroupsView::subgroupCount(const kdbx::KDBXGroup& group) const
{
    const std::vector<std::string> path = group.path.names();
    int count = 0;
    for (const kdbx::KDBXGroup& other : store_.groups()) {
        const std::vector<std::string> names = other.path.names();
        // The strict size test leaves out the group itself and also protects std::equal, which
        // would read past the end of a shorter names vector.
        if (names.size() > path.size() && std::equal(path.begin(), path.end(), names.begin())) ++count;
    }
    return count;
}

// Returns the message to show when the parent already holds a group of that name, or nothing when
// the name is free. An empty parent stands for the top level. The same name under another parent
// is no duplicate, because full paths are compared.
std::optional<QString> GroupsView::duplicateName(const QString& name, const std::vector<std::string>& parent) const
{
    // The store would refuse it with a message about the document; say it plainly instead.
    std::vector<std::string> wanted = parent;
    wanted.push_back(name.toStdString());
    for (const kdbx::KDBXGroup& other : store_.groups())
        if (other.path == wanted) return tr("A group named \"%1\" already exists here.").arg(name);
    return std::nullopt;
}

// Brings the picker, the rows and the list's height in line with the store. It runs on every
// groupsChanged and whenever rename mode starts or ends, so it can come in the middle of typing;
// buildRow() then restores the field from renameText_.
void GroupsView::rebuildList()
{
    const std::vector<kdbx::KDBXGroup>& groups = store_.groups();
    parentPicker_->setGroups(groups);

    auto* layout = static_cast<QVBoxLayout*>(rows_->layout());
    // Cleared before the rows go, so eventFilter() no longer matches the old field while it waits
    // to be deleted.
    renameField_ = nullptr;
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // The rebuild may have been started by a button or field inside this very row, whose
            // signal or key event is still being handled. Deleting it at once would pull the
            // sender away; deleteLater() waits for the event loop, and hide() takes the row off
            // the screen until then.
            widget->deleteLater();
        }
        // takeAt() hands the layout item to the caller, and deleting the item does not delete its
        // widget.
        delete item;
    }
    // A group renamed or deleted meanwhile leaves rename mode.
    if (renaming_ &&
        std::none_of(groups.begin(), groups.end(), [this](const kdbx::KDBXGroup& g) { return g.id == renaming_->id; }))
        renaming_.reset();
    for (const kdbx::KDBXGroup& group : groups)
        layout->addWidget(buildRow(group, rows_));

    emptyText_->setVisible(groups.empty());
    scroll_->setVisible(!groups.empty());
    // Measured after the new rows are in the layout, since the hint is made up from them.
    const int contentHeight = rows_->sizeHint().height();
    scroll_->setFixedHeight(std::clamp(contentHeight, listMinHeight, listMaxHeight));
}

// Makes either the plain row, with name, count and two buttons, or the edit row for the group
// whose id matches renaming_. At most one field is live at a time, and renameField_ points to it.
QWidget* GroupsView::buildRow(const kdbx::KDBXGroup& group, QWidget* parent)
{
    const QString name = QString::fromStdString(group.name);
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("groupRow"));
    row->setAccessibleName(name);
    auto* layout = new QHBoxLayout(row);
    const int depth = static_cast<int>(group.path.size());
    // One step per level below the top: a path of three names is indented by (3 - 1) * 14 = 28
    // pixels, a top-level group by 0. The max() keeps an empty path from giving a negative margin.
    layout->setContentsMargins((std::max(depth, 1) - 1) * indentStep, 2, 0, 2);
    layout->setSpacing(6);
    layout->addWidget(new SymbolLabel(QStringLiteral("folder"), 11, Theme::Role::secondary, row), 0, Qt::AlignVCenter);

    if (renaming_ && renaming_->id == group.id) {
        renameField_ = new QLineEdit(renameText_, row);
        renameField_->setObjectName(QStringLiteral("renameField"));
        renameField_->setPlaceholderText(tr("Name"));
        renameField_->setAccessibleName(tr("Name"));
        // Copies each keystroke out of the field, because the field itself is lost at the next
        // rebuild and saveRename() reads renameText_.
        connect(renameField_, &QLineEdit::textChanged, this, [this](const QString& text) { renameText_ = text; });
        renameField_->installEventFilter(this);
        layout->addWidget(renameField_, 1);
        auto* save = new QPushButton(tr("Save"), row);
        connect(save, &QPushButton::clicked, this, &GroupsView::saveRename);
        layout->addWidget(save);
        auto* cancel = new QPushButton(tr("Cancel"), row);
        connect(cancel, &QPushButton::clicked, this, &GroupsView::cancelRename);
        layout->addWidget(cancel);
        // Every rebuild makes a new field, so the focus has to be set again for typing to go on.
        renameField_->setFocus(Qt::OtherFocusReason);
        return row;
    }

    auto* nameLabel = new QLabel(name, row);
    nameLabel->setObjectName(QStringLiteral("groupName"));
    nameLabel->setFont(Theme::systemFont(12));
    // Group names are user text; without this QLabel could take one that looks like HTML for rich
    // text.
    nameLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(nameLabel);
    auto* count = new QLabel(QString::number(group.entryCount), row);
    count->setObjectName(QStringLiteral("groupEntryCount"));
    count->setFont(Theme::systemFont(10));
    Theme::setForeground(count, Theme::Role::secondary);
    layout->addWidget(count);
    layout->addStretch(1);
    auto* rename = new SymbolButton(QStringLiteral("pencil"), 11, Theme::Role::secondary, row);
    rename->setLabel(tr("Rename %1").arg(name), tr("Rename %1").arg(name));
    // Captures the group by value, since the store's list may have changed by the time of the
    // click. The delete button below does the same.
    connect(rename, &QToolButton::clicked, this, [this, group] { startRenaming(group); });
    layout->addWidget(rename);
    auto* remove = new SymbolButton(QStringLiteral("trash"), 11, Theme::Role::secondary, row);
    remove->setLabel(tr("Delete %1").arg(name), tr("Delete %1").arg(name));
    connect(remove, &QToolButton::clicked, this, [this, group] { requestDeletion(group); });
    layout->addWidget(remove);
    return row;
}

// Keeps the stored message and the label equal; an empty string clears both. The label sits under
// the add row and serves failed renames as well.
void GroupsView::setValidationError(const QString& message)
{
    validationError_ = message;
    warning_->setText(message);
}

// Reached by the button and by Return in the name box. Return works even while the button is
// disabled, so the empty name is checked here again.
void GroupsView::addGroup()
{
    const QString name = FormText::trimmedBlanks(newGroupName_->text());
    if (name.isEmpty()) return;
    if (const auto duplicate = duplicateName(name, parentPicker_->path())) {
        setValidationError(*duplicate);
        return;
    }
    // The finished signal is connected only after this call returns, so it must not be emitted
    // from within addGroup() itself, or the result would go unseen.
    StoreOperation* adding = store_.addGroup(name, parentPicker_->path());
    newGroupName_->clear();
    // A refused name (a duplicate, for one) belongs under the add row, not in the list's alert.
    connect(adding, &StoreOperation::finished, this, [this](const QString& failure) {
        setValidationError(failure);
        store_.dismissError(failure);
    });
}

// Only one group is renamed at a time: starting on another replaces renaming_ and drops the text
// typed for the first.
void GroupsView::startRenaming(const kdbx::KDBXGroup& group)
{
    renaming_ = group;
    renameText_ = QString::fromStdString(group.name);
    rebuildList();
}

// Takes the name from renameText_ and not from the field. An empty or duplicate name leaves rename
// mode on, so the user can correct it.
void GroupsView::saveRename()
{
    if (!renaming_) return;
    const QString name = FormText::trimmedBlanks(renameText_);
    if (name.isEmpty()) return;
    const std::vector<std::string> path = renaming_->path.names();
    // An unchanged name skips the check, as the group would be found as its own duplicate.
    if (name.toStdString() != renaming_->name) {
        // Drops the last name to get the parent: {"Work", "Mail"} renamed to "Post" is checked as
        // {"Work", "Post"}. The path must hold at least one name, or end() - 1 is out of range.
        const std::vector<std::string> parent(path.begin(), path.end() - 1);
        if (const auto duplicate = duplicateName(name, parent)) {
            setValidationError(*duplicate);
            return;
        }
    }
    setValidationError(QString());
    // Done before the store call, so a rebuild set off by groupsChanged already draws a plain row.
    // The path was copied above and stays usable after the reset.
    renaming_.reset();
    store_.renameGroup(path, name);
    rebuildList();
}

void GroupsView::cancelRename()
{
    renaming_.reset();
    rebuildList();
}

// Deletes nothing yet: it keeps a copy of the group and lets updateAlert() ask. A second request
// replaces the first one's prompt.
void GroupsView::requestDeletion(const kdbx::KDBXGroup& group)
{
    pendingDeletion_ = group;
    updateAlert();
}

void GroupsView::confirmDeletion()
{
    if (!pendingDeletion_) return;
    const std::vector<std::string> path = pendingDeletion_->path.names();
    store_.deleteGroup(path);
    // The entry list must not stay filtered to a group that is gone.
    if (store_.selectedGroup() == path) store_.setSelectedGroup(std::nullopt);
    pendingDeletion_.reset();
    updateAlert();
}

void GroupsView::cancelDeletion()
{
    pendingDeletion_.reset();
    updateAlert();
}

// Makes the visible page match pendingDeletion_. An alert already up is removed first, so the
// message always belongs to the current group, with its subgroups counted at this moment.
void GroupsView::updateAlert()
{
    if (alert_) {
        pages_->removeWidget(alert_);
        // Usually called from a click on one of this alert's own buttons, so the page has to live
        // until that click is done.
        alert_->deleteLater();
        alert_ = nullptr;
    }
    if (!pendingDeletion_) {
        pages_->setCurrentWidget(content_);
        return;
    }
    alert_ = new AlertPage(tr("Delete this group?"),
                           deletionMessage(*pendingDeletion_, subgroupCount(*pendingDeletion_)), this);
    alert_->setObjectName(QStringLiteral("deleteGroupConfirmation"));
    QPushButton* cancel = alert_->addButton(tr("Cancel"), AlertPage::ButtonRole::cancel);
    QPushButton* remove = alert_->addButton(tr("Delete"), AlertPage::ButtonRole::destructive);
    connect(cancel, &QPushButton::clicked, this, &GroupsView::cancelDeletion);
    connect(remove, &QPushButton::clicked, this, &GroupsView::confirmDeletion);
    pages_->addWidget(alert_);
    pages_->setCurrentWidget(alert_);
}

// Takes Return and Escape from the two text fields before they can travel up to keyPressEvent(),
// which would close the whole sheet.
bool GroupsView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && (watched == newGroupName_ || watched == renameField_)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Worked out before the calls below, since saveRename() and cancelRename() rebuild the
        // list and change renameField_.
        const bool inRenameField = watched == renameField_;
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (inRenameField)
                saveRename();
            else
                addGroup();
            return true;
        }
        // Escape ends only the rename. In the new-group box it is not taken here, so there it can
        // still close the sheet.
        if (key == Qt::Key_Escape && inRenameField) {
            cancelRename();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void GroupsView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // Done is the default action; the sheet has nothing to cancel.
        emit dismissed();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace keyloft
