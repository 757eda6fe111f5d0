#pragma once

#include <optional>
#include <vector>

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

#include "KDBX/document/KDBXEntry.h"
#include "KDBX/document/KDBXSortOrder.h"
#include "Keyloft/ui/controls/AlertPage.h"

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

    const std::optional<kdbx::KDBXUUID>& expandedEntryID() const { return expandedEntryID_; }
    const std::optional<kdbx::KDBXEntry>& editingEntry() const { return editingEntry_; }
    bool isAddingEntry() const { return isAddingEntry_; }
    bool showingGroups() const { return showingGroups_; }
    const std::optional<kdbx::KDBXEntry>& entryPendingDeletion() const { return entryPendingDeletion_; }
    int listContentHeight() const { return listContentHeight_; }
    EntryListView* list() const { return list_; }
    // The alert page on screen, if any.
    AlertPage* alert() const { return alert_; }
    // The sheet on screen (entry editor or groups manager), if any.
    QWidget* sheet() const { return sheet_; }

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

    VaultStore& store_;
    AppSettings& settings_;
    AppActions* actions_;

    std::optional<kdbx::KDBXUUID> expandedEntryID_;
    std::optional<kdbx::KDBXEntry> editingEntry_;
    bool isAddingEntry_ = false;
    bool showingGroups_ = false;
    std::optional<kdbx::KDBXEntry> entryPendingDeletion_;
    int listContentHeight_ = 0;

    QWidget* main_;
    PageStack* stack_;
    QLineEdit* search_;
    SymbolButton* clearSearch_;
    QWidget* groupClear_ = nullptr;
    QWidget* footer_ = nullptr;
    QWidget* groupBar_;
    ElidedLabel* groupLabel_;
    EntryListView* list_;
    NoticeBar* notice_ = nullptr;
    SymbolButton* filterButton_;
    SymbolButton* sortButton_;
    QPointer<AlertPage> alert_;
    QPointer<QWidget> sheet_;
};

} // namespace keyloft
