#include "ui/screens/MenuView.h"

#include <QCollator>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <unordered_map>

#include "model/AppSettings.h"
#include "document/KDBXTime.h"
#include "model/SecretText.h"
#include "model/VaultStore.h"
#include "ui/controls/NoticeBar.h"
#include "ui/controls/AlertPage.h"
#include "ui/controls/Divider.h"
#include "ui/controls/ElidedLabel.h"
#include "ui/controls/Icons.h"
#include "ui/controls/PageStack.h"
#include "ui/controls/SymbolButton.h"
#include "ui/controls/SymbolLabel.h"
#include "ui/controls/Theme.h"
#include "ui/controls/TintedBar.h"
#include "ui/screens/EntryEditor.h"
#include "ui/screens/EntryListView.h"
#include "ui/screens/EntryRow.h"
#include "ui/screens/GroupsView.h"
#include "ui/screens/AppMenu.h"
#include "ui/screens/OneTimeCodeShortcut.h"

namespace keyloft {

namespace {

QString joinedPath(const std::vector<std::string>& path) {
    QStringList parts;
    parts.reserve(static_cast<qsizetype>(path.size()));
    for (const auto& part : path)
        parts << QString::fromStdString(part);
    return parts.join(QStringLiteral(" / "));
}

void addCheckedAction(QMenu& menu, const QString& title, bool checked, std::function<void()> action) {
    QAction* item = menu.addAction(title, &menu, std::move(action));
    item->setCheckable(true);
    item->setChecked(checked);
}

} // namespace

MenuView::MenuView(VaultStore& store, AppSettings& settings, AppActions* actions, QWidget* parent)
    : QWidget(parent), m_store(store), m_settings(settings), m_actions(actions) {
    setObjectName(QStringLiteral("MenuView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_main = new QWidget(this);
    auto* column = new QVBoxLayout(m_main);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildSearchBar());
    column->addWidget(buildGroupBar());
    m_notice = new NoticeBar(m_main);
    column->addWidget(m_notice);
    column->addWidget(new Divider(m_main));
    m_list = new EntryListView(store, m_main);
    // The rows take the keyboard focus, the list itself does not.
    m_list->setFocusPolicy(Qt::NoFocus);
    column->addWidget(m_list);
    column->addWidget(new Divider(m_main));
    column->addWidget(buildFooter());
    m_stack = new PageStack(m_main, Theme::panelWidth, this);
    outer->addWidget(m_stack);

    connect(m_list, &EntryListView::contentHeightChanged, this, &MenuView::setListContentHeight);
    connect(m_list, &EntryListView::rowsPlaced, this, &MenuView::orderForKeyboard);
    connect(m_list, &EntryListView::toggleRequested, this, &MenuView::toggleExpanded);
    connect(m_list, &EntryListView::editRequested, this, &MenuView::editEntry);
    connect(m_list, &EntryListView::deleteRequested, this, [this](const kdbx::KDBXEntry& entry) {
        m_entryPendingDeletion = entry;
        updateAlert();
    });

    connect(&store, &VaultStore::entriesChanged, this, &MenuView::refreshList);
    connect(&store, &VaultStore::searchTextChanged, this, [this] {
        updateSearchBar();
        refreshList();
    });
    connect(&store, &VaultStore::selectedGroupChanged, this, [this] {
        updateGroupBar();
        updateFooter();
        refreshList();
    });
    connect(&store, &VaultStore::errorMessageChanged, this, &MenuView::updateAlert);
    connect(&store, &VaultStore::noticeChanged, this, [this] { m_notice->setText(m_store.notice()); });
    connect(m_notice, &NoticeBar::expired, this, [this] { m_store.setNotice(QString()); });
    connect(&settings, &AppSettings::showGroupNamesChanged, this, &MenuView::refreshList);
    connect(&settings, &AppSettings::sortOrderChanged, this, [this] {
        updateFooter();
        refreshList();
    });

    m_main->setFocusProxy(m_search);
    setFocusProxy(m_stack);
    updateSearchBar();
    updateGroupBar();
    updateFooter();
    setListContentHeight(0);
    refreshList();
    updateAlert();
}

QWidget* MenuView::buildSearchBar() {
    auto* bar = new QWidget(m_main);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(6);
    row->addWidget(new SymbolLabel(QStringLiteral("magnifyingglass"), 12, Theme::Role::secondary, bar), 0,
                   Qt::AlignVCenter);
    m_search = new QLineEdit(bar);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("Search entries"));
    m_search->setAccessibleName(QStringLiteral("Search entries"));
    m_search->setFrame(false);
    m_search->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = m_search->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    m_search->setPalette(palette);
    row->addWidget(m_search, 1, Qt::AlignVCenter);
    m_clearSearch = new SymbolButton(QStringLiteral("xmark.circle.fill"), 12, Theme::Role::secondary, bar);
    m_clearSearch->setAccessibleName(QStringLiteral("Clear search"));
    m_clearSearch->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_clearSearch, 0, Qt::AlignVCenter);

    // Every change filters, typed or not: on-screen keyboards and dictation set the text through
    // the accessibility interface, without key events.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text != m_store.searchText())
            m_store.setSearchText(text);
    });
    connect(m_search, &QLineEdit::returnPressed, this, &MenuView::copyFirstPassword);
    new OneTimeCodeShortcut(m_store, m_search);
    // Down from the search field enters the results.
    m_search->installEventFilter(this);
    connect(m_clearSearch, &QToolButton::clicked, this, [this] { m_store.setSearchText(QString()); });
    return bar;
}

QWidget* MenuView::buildGroupBar() {
    m_groupBar = new TintedBar(Theme::Role::accent, 0.08, m_main);
    m_groupBar->setObjectName(QStringLiteral("groupFilterBar"));
    auto* row = new QHBoxLayout(m_groupBar);
    row->setContentsMargins(12, 5, 12, 5);
    row->setSpacing(5);
    row->addWidget(new SymbolLabel(QStringLiteral("line.3.horizontal.decrease.circle.fill"), 10, Theme::Role::accent,
                                   m_groupBar),
                   0, Qt::AlignVCenter);
    m_groupLabel = new ElidedLabel(m_groupBar);
    m_groupLabel->setObjectName(QStringLiteral("groupFilterLabel"));
    m_groupLabel->setFont(Theme::systemFont(11, QFont::Medium));
    row->addWidget(m_groupLabel, 1, Qt::AlignVCenter);
    row->addSpacing(4);
    auto* clear = new SymbolButton(QStringLiteral("xmark.circle.fill"), 10, Theme::Role::secondary, m_groupBar);
    m_groupClear = clear;
    clear->setLabel(QStringLiteral("Show all entries"), QStringLiteral("Clear group filter"));
    row->addWidget(clear, 0, Qt::AlignVCenter);
    connect(clear, &QToolButton::clicked, this, [this] { m_store.setSelectedGroup(std::nullopt); });
    return m_groupBar;
}

SymbolButton* MenuView::menuButton(const QString& symbol, void (MenuView::*fill)(QMenu&)) {
    auto* button = new SymbolButton(symbol, 13, Theme::Role::primary, m_main);
    auto* menu = new QMenu(button);
    // Filled as it opens, so it always shows the current state.
    connect(menu, &QMenu::aboutToShow, this, [this, menu, fill] {
        menu->clear();
        (this->*fill)(*menu);
    });
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    return button;
}

QWidget* MenuView::buildFooter() {
    auto* footer = new QWidget(m_main);
    m_footer = footer;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(4);

    auto* add = new SymbolButton(QStringLiteral("plus"), 13, Theme::Role::primary, footer);
    add->setLabel(QStringLiteral("Add entry"), QStringLiteral("Add entry"));
    connect(add, &QToolButton::clicked, this, &MenuView::addEntry);
    row->addWidget(add);

    auto* groups = new SymbolButton(QStringLiteral("folder"), 13, Theme::Role::primary, footer);
    groups->setLabel(QStringLiteral("Manage groups"), QStringLiteral("Manage groups"));
    connect(groups, &QToolButton::clicked, this, &MenuView::manageGroups);
    row->addWidget(groups);

    m_filterButton = menuButton(QStringLiteral("line.3.horizontal.decrease.circle"), &MenuView::fillGroupFilterMenu);
    m_filterButton->setLabel(QStringLiteral("Filter by group"), QStringLiteral("Filter by group"));
    row->addWidget(m_filterButton);

    m_sortButton = menuButton(QStringLiteral("arrow.up.arrow.down"), &MenuView::fillSortMenu);
    m_sortButton->setAccessibleName(QStringLiteral("Sort entries"));
    row->addWidget(m_sortButton);

    row->addStretch(1);

    auto* lock = new SymbolButton(QStringLiteral("lock"), 13, Theme::Role::primary, footer);
    lock->setLabel(QStringLiteral("Lock database"), QStringLiteral("Lock database"));
    connect(lock, &QToolButton::clicked, this, [this] { m_store.lock(); });
    row->addWidget(lock);

    auto* more = menuButton(QStringLiteral("gearshape"), &MenuView::fillMoreMenu);
    more->setLabel(QStringLiteral("More"), QStringLiteral("More"));
    row->addWidget(more);
    return footer;
}

void MenuView::fillGroupFilterMenu(QMenu& menu) {
    const auto& selected = m_store.selectedGroup();
    addCheckedAction(menu, QStringLiteral("All Entries"), !selected,
                     [this] { m_store.setSelectedGroup(std::nullopt); });
    menu.addSeparator();
    for (const kdbx::KDBXGroup& group : m_store.groups()) {
        const std::vector<std::string> path = group.path.names();
        addCheckedAction(menu, joinedPath(path), selected && *selected == path,
                         [this, path] { m_store.setSelectedGroup(path); });
    }
}

void MenuView::fillSortMenu(QMenu& menu) {
    for (const auto order : {kdbx::KDBXSortOrder::title, kdbx::KDBXSortOrder::created, kdbx::KDBXSortOrder::modified})
        addCheckedAction(menu, sortTitle(order), m_settings.sortOrder() == order,
                         [this, order] { m_settings.setSortOrder(order); });
}

void MenuView::fillMoreMenu(QMenu& menu) {
    if (m_store.hasDatabaseFile())
        menu.addAction(QStringLiteral("Close Database"), this, [this] { m_store.closeDatabase(); });
    menu.addSeparator();
    AppMenu::addApplicationItems(menu, m_actions, false);
}

QString MenuView::sortTitle(kdbx::KDBXSortOrder order) {
    switch (order) {
    case kdbx::KDBXSortOrder::title:
        return QStringLiteral("Title");
    case kdbx::KDBXSortOrder::created:
        return QStringLiteral("Creation Date");
    case kdbx::KDBXSortOrder::modified:
        return QStringLiteral("Modification Date");
    }
    return {};
}

std::vector<MenuView::Section> MenuView::sections(const std::vector<const kdbx::KDBXEntry*>& entries) {
    std::vector<Section> result;
    std::unordered_map<std::string, std::size_t> byKey;
    std::string key;
    for (const kdbx::KDBXEntry* entry : entries) {
        key.clear();
        const std::vector<std::string> names = entry->groupPath.names();
        for (std::size_t index = 0; index < names.size(); ++index) {
            if (index > 0)
                key += " / ";
            key += names[index];
        }
        auto [found, inserted] = byKey.try_emplace(key, result.size());
        if (inserted)
            result.push_back({QString::fromStdString(key), {}});
        result[found->second].entries.push_back(entry);
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(result.begin(), result.end(), [&collator](const Section& a, const Section& b) {
        if (a.key.isEmpty() || b.key.isEmpty())
            return a.key.isEmpty() && !b.key.isEmpty();
        return collator.compare(a.key, b.key) < 0;
    });
    return result;
}

void MenuView::refreshList() {
    const std::vector<const kdbx::KDBXEntry*> visible = m_store.visibleEntries();
    std::vector<EntryListView::Item> items;
    if (m_settings.showGroupNames()) {
        const auto grouped = sections(visible);
        items.reserve(visible.size() + grouped.size());
        for (const Section& section : grouped) {
            items.push_back({nullptr, section.key.isEmpty() ? QStringLiteral("Ungrouped") : section.key, section.key});
            for (const kdbx::KDBXEntry* entry : section.entries)
                items.push_back({entry, {}, {}});
        }
    } else {
        items.reserve(visible.size());
        for (const kdbx::KDBXEntry* entry : visible)
            items.push_back({entry, {}, {}});
    }
    const QString search = m_store.searchText();
    if (search.isEmpty())
        m_list->setPlaceholder(QStringLiteral("tray"), QStringLiteral("No entries yet"));
    else
        m_list->setPlaceholder(QStringLiteral("magnifyingglass"), QStringLiteral("No matches for \"%1\"").arg(search));
    m_list->setItems(std::move(items));
}

void MenuView::setListContentHeight(int height) {
    m_listContentHeight = height;
    m_list->setFixedHeight(std::clamp(height, Theme::listMinHeight, Theme::listMaxHeight));
}

void MenuView::toggleExpanded(const kdbx::KDBXEntry& entry) {
    if (m_expandedEntryID && *m_expandedEntryID == entry.id)
        m_expandedEntryID.reset();
    else
        m_expandedEntryID = entry.id;
    m_list->setExpandedEntry(m_expandedEntryID);
}

void MenuView::copyFirstPassword() {
    const auto visible = m_store.visibleEntries();
    if (visible.empty())
        return;
    m_store.copyToClipboard(SecretText::plain(visible.front()->password), true);
}

void MenuView::updateSearchBar() {
    const QString search = m_store.searchText();
    if (m_search->text() != search)
        m_search->setText(search);
    m_clearSearch->setVisible(!search.isEmpty());
}

void MenuView::updateGroupBar() {
    const auto& selected = m_store.selectedGroup();
    m_groupBar->setVisible(selected.has_value());
    if (selected)
        m_groupLabel->setFullText(selected->empty() ? QStringLiteral("Ungrouped") : joinedPath(*selected));
}

void MenuView::updateFooter() {
    m_filterButton->setSymbol(m_store.selectedGroup() ? QStringLiteral("line.3.horizontal.decrease.circle.fill")
                                                      : QStringLiteral("line.3.horizontal.decrease.circle"));
    m_sortButton->setToolTip(QStringLiteral("Sort by %1").arg(sortTitle(m_settings.sortOrder())));
}

void MenuView::updateAlert() {
    // Alerts wait for the sheet to close: a sheet may take the store's error into itself.
    if (m_alert || m_sheet)
        return;
    if (m_entryPendingDeletion) {
        auto* alert = new AlertPage(
            QStringLiteral("Delete this entry?"),
            QStringLiteral("\"%1\" will be removed permanently. This cannot be undone.")
                .arg(QString::fromStdString(m_entryPendingDeletion->title)),
            this);
        alert->setObjectName(QStringLiteral("deleteConfirmation"));
        QPushButton* cancel = alert->addButton(QStringLiteral("Cancel"), AlertPage::ButtonRole::cancel);
        QPushButton* remove = alert->addButton(QStringLiteral("Delete"), AlertPage::ButtonRole::destructive);
        connect(cancel, &QPushButton::clicked, this, [this] {
            m_entryPendingDeletion.reset();
            showAlert(nullptr);
        });
        connect(remove, &QPushButton::clicked, this, [this] {
            if (m_entryPendingDeletion)
                m_store.deleteEntry(*m_entryPendingDeletion);
            m_entryPendingDeletion.reset();
            showAlert(nullptr);
        });
        showAlert(alert);
        return;
    }
    const QString message = m_store.errorMessage();
    if (!message.isEmpty()) {
        auto* alert = new AlertPage(QStringLiteral("Something went wrong"), message, this);
        alert->setObjectName(QStringLiteral("errorAlert"));
        QPushButton* ok = alert->addButton(QStringLiteral("OK"), AlertPage::ButtonRole::normal);
        connect(ok, &QPushButton::clicked, this, [this] {
            m_store.setErrorMessage(QString());
            showAlert(nullptr);
        });
        showAlert(alert);
    }
}

void MenuView::showAlert(AlertPage* alert) {
    m_alert = alert;
    if (alert) {
        m_stack->present(alert);
        return;
    }
    m_stack->dismiss();
    // The other alert may be waiting (an error that arrived during a confirmation).
    updateAlert();
}

void MenuView::addEntry() {
    kdbx::KDBXEntry entry;
    entry.id = kdbx::KDBXUUID::random();
    entry.groupPath = m_store.selectedGroup().value_or(std::vector<std::string>{});
    entry.created = entry.modified = kdbx::KDBXTime::now();
    m_isAddingEntry = true;
    showSheet(new EntryEditor(m_store, std::move(entry), true));
}

void MenuView::editEntry(const kdbx::KDBXEntry& entry) {
    m_editingEntry = entry;
    showSheet(new EntryEditor(m_store, entry, false));
}

void MenuView::manageGroups() {
    m_showingGroups = true;
    showSheet(new GroupsView(m_store));
}

void MenuView::showSheet(QWidget* sheet) {
    m_sheet = sheet;
    // Each sheet type announces its closing with a dismissed() signal of its own.
    if (auto* editor = qobject_cast<EntryEditor*>(sheet))
        connect(editor, &EntryEditor::dismissed, this, &MenuView::closeSheet);
    else if (auto* groups = qobject_cast<GroupsView*>(sheet))
        connect(groups, &GroupsView::dismissed, this, &MenuView::closeSheet);
    m_stack->present(sheet);
}

std::optional<MenuView::Draft> MenuView::takeDraft() {
    auto* editor = qobject_cast<EntryEditor*>(m_sheet.data());
    if (!editor)
        return std::nullopt;
    return Draft{editor->entry(), editor->isNew()};
}

void MenuView::restoreDraft(Draft draft) {
    if (m_sheet)
        return;
    if (draft.isNew)
        m_isAddingEntry = true;
    else
        m_editingEntry = draft.entry;
    showSheet(new EntryEditor(m_store, std::move(draft.entry), draft.isNew));
}

void MenuView::closeSheet() {
    m_editingEntry.reset();
    m_isAddingEntry = false;
    m_showingGroups = false;
    m_sheet = nullptr;
    m_stack->dismiss();
    // The list is in view again: typing searches, whichever key or click closed the sheet.
    if (!m_stack->page())
        m_search->setFocus(Qt::OtherFocusReason);
    // An error that arrived while the sheet was open is shown now.
    updateAlert();
}

void MenuView::orderForKeyboard() {
    if (!m_footer || !m_groupClear)
        return;
    // Rows are made as they scroll into view, after the footer: put them back between the search
    // field and the footer, each row's own controls right after it.
    QWidget* previous = m_groupBar->isVisible() ? static_cast<QWidget*>(m_groupClear) : m_search;
    setTabOrder(m_search, m_groupClear);
    for (EntryRow* row : m_list->rows()) {
        for (QWidget* control : row->findChildren<QWidget*>()) {
            if (!(control->focusPolicy() & Qt::TabFocus))
                continue;
            setTabOrder(previous, control);
            previous = control;
        }
    }
    for (QWidget* control : m_footer->findChildren<QWidget*>()) {
        if (!(control->focusPolicy() & Qt::TabFocus))
            continue;
        setTabOrder(previous, control);
        previous = control;
    }
}

bool MenuView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_search && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down) {
        const auto rows = m_list->rows();
        if (!rows.empty()) {
            rows.front()->toggle()->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MenuView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_stack->page()) {
        m_search->setFocus();
        // Typing replaces the last search.
        m_search->selectAll();
    }
}

} // namespace keyloft
