#include "ui/screens/GroupsView.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "model/VaultStore.h"
#include "ui/controls/AlertPage.h"
#include "ui/controls/CaptionLabel.h"
#include "ui/controls/Divider.h"
#include "ui/controls/FormText.h"
#include "ui/controls/GroupPicker.h"
#include "ui/controls/SymbolButton.h"
#include "ui/controls/SymbolLabel.h"
#include "ui/controls/Theme.h"
#include "ui/controls/WarningLabel.h"
#include "ui/screens/StoreWait.h"

namespace keyloft {

namespace {
constexpr int sheetWidth = 420;
constexpr int indentStep = 14;
constexpr int listMinHeight = 160;
constexpr int listMaxHeight = 240;
} // namespace

GroupsView::GroupsView(VaultStore& store, QWidget* parent) : QWidget(parent), m_store(store) {
    setObjectName(QStringLiteral("groupsView"));
    setFixedWidth(sheetWidth);
    m_pages = new QStackedLayout(this);
    m_content = new QWidget(this);
    m_pages->addWidget(m_content);

    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(16, 14, 16, 12);
    column->setSpacing(10);

    auto* title = new QLabel(tr("Groups"), m_content);
    title->setObjectName(QStringLiteral("groupsHeading"));
    title->setFont(Theme::headline());
    column->addWidget(title);
    buildList(column);
    column->addWidget(new Divider(m_content));
    buildAddSection(column);
    column->addWidget(new Divider(m_content));
    buildDoneRow(column);
    connect(&m_store, &VaultStore::groupsChanged, this, &GroupsView::rebuildList);

    rebuildList();
}

void GroupsView::buildList(QVBoxLayout* column) {
    m_emptyText = new QLabel(tr("No groups yet. Add one below to organise your entries."), m_content);
    m_emptyText->setObjectName(QStringLiteral("noGroups"));
    m_emptyText->setFont(Theme::callout());
    m_emptyText->setWordWrap(true);
    Theme::setForeground(m_emptyText, Theme::Role::secondary);
    column->addWidget(m_emptyText);

    m_scroll = new QScrollArea(m_content);
    m_scroll->setObjectName(QStringLiteral("groupList"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows = new QWidget(m_scroll);
    auto* rowsLayout = new QVBoxLayout(m_rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(2);
    rowsLayout->setAlignment(Qt::AlignTop);
    m_scroll->setWidget(m_rows);
    column->addWidget(m_scroll);
}

void GroupsView::buildAddSection(QVBoxLayout* column) {
    auto* addSection = new QVBoxLayout;
    addSection->setSpacing(6);
    addSection->addWidget(new CaptionLabel(tr("New group"), m_content));
    auto* addRow = new QHBoxLayout;
    addRow->setSpacing(6);
    m_newGroupName = new QLineEdit(m_content);
    m_newGroupName->setObjectName(QStringLiteral("newGroupName"));
    m_newGroupName->setPlaceholderText(tr("Name"));
    m_newGroupName->setAccessibleName(tr("New group"));
    addRow->addWidget(m_newGroupName, 1);
    m_parentPicker = new GroupPicker(tr("Top level"), m_content);
    m_parentPicker->setObjectName(QStringLiteral("newGroupParent"));
    m_parentPicker->setAccessibleName(tr("Parent group"));
    m_parentPicker->setMaximumWidth(130);
    addRow->addWidget(m_parentPicker);
    m_addButton = new QPushButton(tr("Add Group"), m_content);
    m_addButton->setObjectName(QStringLiteral("addGroup"));
    m_addButton->setEnabled(false);
    addRow->addWidget(m_addButton);
    addSection->addLayout(addRow);
    m_warning = new WarningLabel(m_content);
    m_warning->setObjectName(QStringLiteral("validationError"));
    m_warning->setSymbolVisible(false);
    addSection->addWidget(m_warning);
    column->addLayout(addSection);
    connect(m_newGroupName, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_addButton->setEnabled(!FormText::trimmedBlanks(text).isEmpty());
        // A message about the previous name no longer holds.
        setValidationError(QString());
    });
    connect(m_addButton, &QPushButton::clicked, this, &GroupsView::addGroup);
    // Return in the name box adds the group instead of closing the sheet.
    m_newGroupName->installEventFilter(this);
}

void GroupsView::buildDoneRow(QVBoxLayout* column) {
    auto* doneRow = new QHBoxLayout;
    doneRow->addStretch(1);
    auto* done = new QPushButton(tr("Done"), m_content);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setDefault(true);
    doneRow->addWidget(done);
    column->addLayout(doneRow);
    connect(done, &QPushButton::clicked, this, &GroupsView::dismissed);
}

QString GroupsView::deletionMessage(const kdbx::KDBXGroup& group, int subgroups) {
    QString message = QStringLiteral("\"%1\"").arg(QString::fromStdString(group.name));
    const QString entries = tr("its %1 entr%2").arg(group.entryCount).arg(group.entryCount == 1 ? "y" : "ies");
    // Subgroups go with their group: say so, they are out of sight in the prompt.
    const QString nested = tr("its %1 subgroup%2 with everything in them").arg(subgroups).arg(subgroups == 1 ? "" : "s");
    if (group.entryCount > 0 && subgroups > 0)
        message += QStringLiteral(", ") + entries + tr(" and ") + nested;
    else if (group.entryCount > 0)
        message += tr(" and ") + entries;
    else if (subgroups > 0)
        message += tr(" and ") + nested;
    return message + tr(" will be deleted permanently.");
}

int GroupsView::subgroupCount(const kdbx::KDBXGroup& group) const {
    const std::vector<std::string> path = group.path.names();
    int count = 0;
    for (const kdbx::KDBXGroup& other : m_store.groups()) {
        const std::vector<std::string> names = other.path.names();
        if (names.size() > path.size() && std::equal(path.begin(), path.end(), names.begin()))
            ++count;
    }
    return count;
}

std::optional<QString> GroupsView::duplicateName(const QString& name, const std::vector<std::string>& parent) const {
    // The store would refuse it with a message about the document; say it plainly instead.
    std::vector<std::string> wanted = parent;
    wanted.push_back(name.toStdString());
    for (const kdbx::KDBXGroup& other : m_store.groups())
        if (other.path == wanted)
            return tr("A group named \"%1\" already exists here.").arg(name);
    return std::nullopt;
}

void GroupsView::rebuildList() {
    const std::vector<kdbx::KDBXGroup>& groups = m_store.groups();
    m_parentPicker->setGroups(groups);

    auto* layout = static_cast<QVBoxLayout*>(m_rows->layout());
    m_renameField = nullptr;
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // A group renamed or deleted meanwhile leaves rename mode.
    if (m_renaming && std::none_of(groups.begin(), groups.end(),
                                   [this](const kdbx::KDBXGroup& g) { return g.id == m_renaming->id; }))
        m_renaming.reset();
    for (const kdbx::KDBXGroup& group : groups)
        layout->addWidget(buildRow(group, m_rows));

    m_emptyText->setVisible(groups.empty());
    m_scroll->setVisible(!groups.empty());
    const int contentHeight = m_rows->sizeHint().height();
    m_scroll->setFixedHeight(std::clamp(contentHeight, listMinHeight, listMaxHeight));
}

QWidget* GroupsView::buildRow(const kdbx::KDBXGroup& group, QWidget* parent) {
    const QString name = QString::fromStdString(group.name);
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("groupRow"));
    row->setAccessibleName(name);
    auto* layout = new QHBoxLayout(row);
    const int depth = static_cast<int>(group.path.size());
    layout->setContentsMargins((std::max(depth, 1) - 1) * indentStep, 2, 0, 2);
    layout->setSpacing(6);
    layout->addWidget(new SymbolLabel(QStringLiteral("folder"), 11, Theme::Role::secondary, row), 0, Qt::AlignVCenter);

    if (m_renaming && m_renaming->id == group.id) {
        m_renameField = new QLineEdit(m_renameText, row);
        m_renameField->setObjectName(QStringLiteral("renameField"));
        m_renameField->setPlaceholderText(tr("Name"));
        m_renameField->setAccessibleName(tr("Name"));
        connect(m_renameField, &QLineEdit::textChanged, this, [this](const QString& text) { m_renameText = text; });
        m_renameField->installEventFilter(this);
        layout->addWidget(m_renameField, 1);
        auto* save = new QPushButton(tr("Save"), row);
        connect(save, &QPushButton::clicked, this, &GroupsView::saveRename);
        layout->addWidget(save);
        auto* cancel = new QPushButton(tr("Cancel"), row);
        connect(cancel, &QPushButton::clicked, this, &GroupsView::cancelRename);
        layout->addWidget(cancel);
        m_renameField->setFocus(Qt::OtherFocusReason);
        return row;
    }

    auto* nameLabel = new QLabel(name, row);
    nameLabel->setObjectName(QStringLiteral("groupName"));
    nameLabel->setFont(Theme::systemFont(12));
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
    connect(rename, &QToolButton::clicked, this, [this, group] { startRenaming(group); });
    layout->addWidget(rename);
    auto* remove = new SymbolButton(QStringLiteral("trash"), 11, Theme::Role::secondary, row);
    remove->setLabel(tr("Delete %1").arg(name), tr("Delete %1").arg(name));
    connect(remove, &QToolButton::clicked, this, [this, group] { requestDeletion(group); });
    layout->addWidget(remove);
    return row;
}

void GroupsView::setValidationError(const QString& message) {
    m_validationError = message;
    m_warning->setText(message);
}

void GroupsView::addGroup() {
    const QString name = FormText::trimmedBlanks(m_newGroupName->text());
    if (name.isEmpty())
        return;
    if (const auto duplicate = duplicateName(name, m_parentPicker->path())) {
        setValidationError(*duplicate);
        return;
    }
    m_store.addGroup(name, m_parentPicker->path());
    m_newGroupName->clear();
    // A refused name (a duplicate, for one) belongs under the add row, not in the list's alert.
    StoreWait::whenIdle(m_store, this, [this] {
        setValidationError(m_store.errorMessage());
        m_store.setErrorMessage(QString());
    });
}

void GroupsView::startRenaming(const kdbx::KDBXGroup& group) {
    m_renaming = group;
    m_renameText = QString::fromStdString(group.name);
    rebuildList();
}

void GroupsView::saveRename() {
    if (!m_renaming)
        return;
    const QString name = FormText::trimmedBlanks(m_renameText);
    if (name.isEmpty())
        return;
    const std::vector<std::string> path = m_renaming->path.names();
    if (name.toStdString() != m_renaming->name) {
        const std::vector<std::string> parent(path.begin(), path.end() - 1);
        if (const auto duplicate = duplicateName(name, parent)) {
            setValidationError(*duplicate);
            return;
        }
    }
    setValidationError(QString());
    m_renaming.reset();
    m_store.renameGroup(path, name);
    rebuildList();
}

void GroupsView::cancelRename() {
    m_renaming.reset();
    rebuildList();
}

void GroupsView::requestDeletion(const kdbx::KDBXGroup& group) {
    m_pendingDeletion = group;
    updateAlert();
}

void GroupsView::confirmDeletion() {
    if (!m_pendingDeletion)
        return;
    const std::vector<std::string> path = m_pendingDeletion->path.names();
    m_store.deleteGroup(path);
    if (m_store.selectedGroup() == path)
        m_store.setSelectedGroup(std::nullopt);
    m_pendingDeletion.reset();
    updateAlert();
}

void GroupsView::cancelDeletion() {
    m_pendingDeletion.reset();
    updateAlert();
}

void GroupsView::updateAlert() {
    if (m_alert) {
        m_pages->removeWidget(m_alert);
        m_alert->deleteLater();
        m_alert = nullptr;
    }
    if (!m_pendingDeletion) {
        m_pages->setCurrentWidget(m_content);
        return;
    }
    m_alert = new AlertPage(tr("Delete this group?"), deletionMessage(*m_pendingDeletion, subgroupCount(*m_pendingDeletion)), this);
    m_alert->setObjectName(QStringLiteral("deleteGroupConfirmation"));
    QPushButton* cancel = m_alert->addButton(tr("Cancel"), AlertPage::ButtonRole::cancel);
    QPushButton* remove = m_alert->addButton(tr("Delete"), AlertPage::ButtonRole::destructive);
    connect(cancel, &QPushButton::clicked, this, &GroupsView::cancelDeletion);
    connect(remove, &QPushButton::clicked, this, &GroupsView::confirmDeletion);
    m_pages->addWidget(m_alert);
    m_pages->setCurrentWidget(m_alert);
}

bool GroupsView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && (watched == m_newGroupName || watched == m_renameField)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool inRenameField = watched == m_renameField;
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (inRenameField)
                saveRename();
            else
                addGroup();
            return true;
        }
        if (key == Qt::Key_Escape && inRenameField) {
            cancelRename();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void GroupsView::keyPressEvent(QKeyEvent* event) {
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
