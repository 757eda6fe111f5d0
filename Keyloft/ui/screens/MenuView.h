#pragma once

#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

#include "document/KDBXEntry.h"
#include "document/KDBXSortOrder.h"
#include "ui/controls/AlertPage.h"

class QLineEdit;
class QMenu;
class QVBoxLayout;

namespace keyloft {

class AppActions;
class AppSettings;
class ElidedLabel;
class EntryListView;
class NoticeBar;
class PageStack;
class SymbolButton;
class VaultStore;

// The panel while the database is open: search bar, group filter bar, the entry list and the footer
// with its menus. Owns the delete confirmation and the error alert, shown as pages inside the panel.
class MenuView : public QWidget {
    Q_OBJECT

public:
    struct Section {
        QString key; // the group path joined with " / "; empty for the root group
        std::vector<const kdbx::KDBXEntry*> entries;
    };

    // What an open entry editor holds, kept across a lock so that nothing typed is lost.
    struct Draft {
        kdbx::KDBXEntry entry;
        bool isNew = false;
    };

    MenuView(VaultStore& store, AppSettings& settings, AppActions* actions, QWidget* parent = nullptr);

    // The open editor's working copy, if an editor is open.
    std::optional<Draft> takeDraft();
    // Opens the editor again on a kept draft.
    void restoreDraft(Draft draft);

    // Entries grouped by group path, each keeping the given order; the root group first, then the
    // others alphabetically, ignoring case.
    static std::vector<Section> sections(const std::vector<const kdbx::KDBXEntry*>& entries);
    static QString sortTitle(kdbx::KDBXSortOrder order);

    void toggleExpanded(const kdbx::KDBXEntry& entry);
    void copyFirstPassword();
    // The sheets, shown one at a time in place of the list; each clears its state when it closes.
    void addEntry();
    void editEntry(const kdbx::KDBXEntry& entry);
    void manageGroups();

    const std::optional<kdbx::KDBXUUID>& expandedEntryID() const { return m_expandedEntryID; }
    const std::optional<kdbx::KDBXEntry>& editingEntry() const { return m_editingEntry; }
    bool isAddingEntry() const { return m_isAddingEntry; }
    bool showingGroups() const { return m_showingGroups; }
    const std::optional<kdbx::KDBXEntry>& entryPendingDeletion() const { return m_entryPendingDeletion; }
    int listContentHeight() const { return m_listContentHeight; }
    EntryListView* list() const { return m_list; }
    // The alert page on screen, if any.
    AlertPage* alert() const { return m_alert; }
    // The sheet on screen (entry editor or groups manager), if any.
    QWidget* sheet() const { return m_sheet; }

    // The footer's menus, filled afresh each time they open.
    void fillGroupFilterMenu(QMenu& menu);
    void fillSortMenu(QMenu& menu);
    void fillMoreMenu(QMenu& menu);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildSearchBar();
    QWidget* buildGroupBar();
    QWidget* buildFooter();
    SymbolButton* menuButton(const QString& symbol, void (MenuView::*fill)(QMenu&));
    void refreshList();
    void updateSearchBar();
    void updateGroupBar();
    void updateFooter();
    void setListContentHeight(int height);
    void updateAlert();
    void showAlert(AlertPage* alert);
    void showSheet(QWidget* sheet);
    void closeSheet();
    void orderForKeyboard();

    VaultStore& m_store;
    AppSettings& m_settings;
    AppActions* m_actions;

    std::optional<kdbx::KDBXUUID> m_expandedEntryID;
    std::optional<kdbx::KDBXEntry> m_editingEntry;
    bool m_isAddingEntry = false;
    bool m_showingGroups = false;
    std::optional<kdbx::KDBXEntry> m_entryPendingDeletion;
    int m_listContentHeight = 0;

    QWidget* m_main;
    PageStack* m_stack;
    QLineEdit* m_search;
    SymbolButton* m_clearSearch;
    QWidget* m_groupClear = nullptr;
    QWidget* m_footer = nullptr;
    QWidget* m_groupBar;
    ElidedLabel* m_groupLabel;
    EntryListView* m_list;
    NoticeBar* m_notice = nullptr;
    SymbolButton* m_filterButton;
    SymbolButton* m_sortButton;
    QPointer<AlertPage> m_alert;
    QPointer<QWidget> m_sheet;
};

} // namespace keyloft
