// The sheets as overlay pages of the panel: the entry list's editor and groups manager, the empty
// state's new-database sheet; what opens them, Escape, where the focus goes back, the panel's width,
// and the store seeing what a sheet saved.
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <algorithm>

#include "Keyloft/ui/controls/AlertPage.h"
#include "Keyloft/ui/controls/Theme.h"
#include "Keyloft/ui/screens/EmptyStateView.h"
#include "Keyloft/ui/screens/EntryEditor.h"
#include "Keyloft/ui/screens/EntryListView.h"
#include "Keyloft/ui/screens/EntryRow.h"
#include "Keyloft/ui/screens/GroupsView.h"
#include "Keyloft/ui/screens/MenuView.h"
#include "Keyloft/ui/screens/NewDatabaseView.h"
#include "Keyloft/ui/screens/RootView.h"
#include "Keyloft/ui/shell/PanelWindow.h"
#include "UiFixture.h"

using keyloft::MenuView;
using namespace uitest;

namespace {
// Drives the real panel with key presses and clicks. root and panel stay null until showPanel()
// has run, so the lookups below work only after it or openList(). root is a plain pointer for
// looking into the widget tree, while panel is the owner the fixture destroys.
class PanelSheets : public UiFixture {
protected:
    // The real panel around the root screen, shown and active.
    void showPanel()
    {
        root = new keyloft::RootView(*store, *settings, secureStore, nullptr);
        panel = std::make_unique<keyloft::PanelWindow>(root);
        panel->showAt(QRect(600, 0, 22, 22));
        // Keyboard focus exists only in an active window; without this QApplication::focusWidget()
        // could be null and the focus checks would fail.
        panel->activateWindow();
        QApplication::processEvents();
    }
    // The file is written and unlocked before the panel is built, so the root comes up on the
    // entry list at once.
    void openList(const std::vector<kdbx::KDBXEntry>& entries)
    {
        writeDatabase(entries);
        unlock();
        showPanel();
        ASSERT_EQ(root->screen(), keyloft::RootView::Screen::menu);
    }
    // Looked up anew on each call, because the root can swap its screen. The result is null while
    // another screen than the list is showing.
    MenuView* menu() { return qobject_cast<MenuView*>(root->currentScreen()); }
    QLineEdit* searchField() { return panel->findChild<QLineEdit*>(QStringLiteral("searchField")); }
    // Searches the whole panel by object name, so a sheet's field is found only while that sheet
    // exists.
    QLineEdit* field(const char* name) { return panel->findChild<QLineEdit*>(QString::fromLatin1(name)); }
    // Titles come in the store's own order, which is not necessarily the order of the rows on
    // screen.
    std::vector<std::string> storedTitles()
    {
        std::vector<std::string> titles;
        for (const auto& entry : store->entries())
            titles.push_back(entry.title);
        return titles;
    }
    // Waits for the panel's layout to follow a page change.
    int panelWidth()
    {
        QApplication::processEvents();
        return panel->width();
    }
    // The Edit button is reached by expanding the row first. The row is fetched a second time
    // after the events have run, so the code does not depend on the old row widget surviving the
    // expansion.
    void editFirstRow()
    {
        EntryRow* row = menu()->list()->rows().front();
        menu()->toggleExpanded(row->entry());
        QApplication::processEvents();
        button(menu()->list()->rows().front(), QStringLiteral("Edit"))->click();
    }
    using EntryRow = keyloft::EntryRow;

    keyloft::RootView* root = nullptr;
    std::unique_ptr<keyloft::PanelWindow> panel;
};
} // namespace

TEST_F(PanelSheets, EachSheetOpensInThePanelAndEscapeReturnsToTheList)
{
    // One line per way into a sheet. The flag is a pointer to a MenuView getter, which lets the
    // loop check a different state for each case.
    struct Case {
        const char* opener;
        const char* sheetName;
        // Null for the editor of an existing entry, whose state is editingEntry.
        bool (MenuView::*flag)() const;
    };
    const Case cases[] = {
        {"Add entry", "entryEditor", &MenuView::isAddingEntry},
        {"Manage groups", "groupsView", &MenuView::showingGroups},
        {"Edit", "entryEditor", nullptr},
    };
    openList({makeEntry("Mail", "me", "secret")});
    // Taken before a sheet opens and compared again after each Escape, so a panel that stays wide
    // after closing is noticed.
    const int listWidth = panelWidth();
    EXPECT_EQ(listWidth, keyloft::Theme::panelWidth + 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opener);
        if (c.flag)
            button(menu(), QString::fromLatin1(c.opener))->click();
        else
            editFirstRow();
        QApplication::processEvents();
        QWidget* sheet = menu()->sheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->objectName(), QString::fromLatin1(c.sheetName));
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_FALSE(menu()->list()->isVisible());
        // The flagged cases call their getter through the member pointer; the Edit case has none
        // and asks whether an entry is being edited.
        EXPECT_TRUE(c.flag ? (menu()->*c.flag)() : menu()->editingEntry().has_value());
        // The panel grows to the sheet's width and takes the keyboard into the sheet.
        EXPECT_EQ(panelWidth(), sheet->width() + 2);
        EXPECT_GT(sheet->width(), keyloft::Theme::panelWidth);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget()));

        // The key goes to the widget that has the focus, as a real key press would, so Escape has
        // to find its way up from inside the sheet.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_EQ(menu()->sheet(), nullptr);
        EXPECT_TRUE(panel->isVisible()) << "Escape closes the sheet, not the panel";
        EXPECT_TRUE(menu()->list()->isVisible());
        // The three states are checked after each case, including those the case did not open, so
        // the next one starts from a plain list.
        EXPECT_FALSE(menu()->isAddingEntry());
        EXPECT_FALSE(menu()->showingGroups());
        EXPECT_FALSE(menu()->editingEntry().has_value());
        EXPECT_EQ(QApplication::focusWidget(), searchField());
        EXPECT_EQ(panelWidth(), listWidth);
    }
    // Three sheets were opened and left with Escape, and none of them may have added or changed an
    // entry's title.
    EXPECT_EQ(storedTitles(), std::vector<std::string>{"Mail"});
    // With the list back, Escape closes the panel again.
    QTest::keyClick(searchField(), Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(PanelSheets, AddingAnEntryFromTheFooterSavesItIntoTheFilteredGroup)
{
    openList({makeEntry("Mail", "", "", "", {"Work"})});
    // The filter has to be set before the sheet opens, since the editor starts its new entry in
    // the selected group.
    store->setSelectedGroup(std::vector<std::string>{"Work"});
    QApplication::processEvents();
    button(menu(), QStringLiteral("Add entry"))->click();
    auto* editor = qobject_cast<keyloft::EntryEditor*>(menu()->sheet());
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isNew());
    EXPECT_EQ(editor->entry().groupPath, std::vector<std::string>{"Work"});
    EXPECT_EQ(QApplication::focusWidget(), field("entryTitle"));

    QTest::keyClicks(field("entryTitle"), QStringLiteral("Bank"));
    // Return in the title field submits the sheet, so this path saves without touching the Save
    // button.
    QTest::keyClick(field("entryTitle"), Qt::Key_Return);
    // The save is given time to finish before the sheet and the store are checked; the events
    // after it let the list and the focus follow.
    settle();
    QApplication::processEvents();
    EXPECT_EQ(menu()->sheet(), nullptr);
    EXPECT_EQ(storedTitles(), (std::vector<std::string>{"Mail", "Bank"}));
    // begin() and end() come from separate calls of entries(), which is valid only as long as both
    // refer to the same container. If entries() returned a copy, the two iterators would not
    // belong together.
    const auto added = std::find_if(store->entries().begin(), store->entries().end(),
                                    [](const kdbx::KDBXEntry& entry) { return entry.title == "Bank"; });
    ASSERT_NE(added, store->entries().end());
    EXPECT_EQ(added->groupPath, std::vector<std::string>{"Work"});
    // The rows are checked apart from the store: the list is still filtered to Work, so Bank shows
    // up only if it was saved in that group.
    QStringList titles;
    for (EntryRow* row : menu()->list()->rows())
        titles << QString::fromStdString(row->entry().title);
    EXPECT_TRUE(titles.contains(QStringLiteral("Bank")));
    EXPECT_EQ(QApplication::focusWidget(), searchField());
}

TEST_F(PanelSheets, EditingARowSavesTheChangedEntry)
{
    openList({makeEntry("Mail", "me", "secret")});
    editFirstRow();
    auto* editor = qobject_cast<keyloft::EntryEditor*>(menu()->sheet());
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->isNew());
    EXPECT_EQ(field("entryTitle")->text(), QStringLiteral("Mail"));
    // keyClicks adds to what the field holds, so the old title is cleared first.
    field("entryTitle")->clear();
    QTest::keyClicks(field("entryTitle"), QStringLiteral("Webmail"));
    button(editor, QStringLiteral("Save"))->click();
    settle();
    QApplication::processEvents();
    EXPECT_EQ(menu()->sheet(), nullptr);
    ASSERT_EQ(store->entries().size(), 1u);
    EXPECT_EQ(store->entries().front().title, "Webmail");
    // The user name was not touched in the editor and must come through the save unchanged, which
    // shows that the sheet writes back the whole entry and not just the edited field.
    EXPECT_EQ(store->entries().front().username, "me");
}

TEST_F(PanelSheets, AnErrorWaitsForTheSheetToClose)
{
    openList({makeEntry("Mail")});
    button(menu(), QStringLiteral("Add entry"))->click();
    ASSERT_NE(menu()->sheet(), nullptr);
    // The message is put into the store directly, so no save has to fail for this. While the sheet
    // is open it must neither raise an alert nor close the sheet.
    store->setErrorMessage(QStringLiteral("The file could not be saved."));
    QApplication::processEvents();
    EXPECT_EQ(menu()->alert(), nullptr);
    EXPECT_NE(menu()->sheet(), nullptr);

    // Closing the sheet is what releases the message: the alert then appears with the text set
    // earlier, without the store being told again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QApplication::processEvents();
    ASSERT_NE(menu()->alert(), nullptr);
    EXPECT_EQ(menu()->alert()->message(), QStringLiteral("The file could not be saved."));
    EXPECT_TRUE(menu()->alert()->isVisible());
}

TEST_F(PanelSheets, CreateNewShowsTheNewDatabaseSheetAndEscapeGoesBack)
{
    // No database has been written, so the root starts on the empty state.
    showPanel();
    ASSERT_EQ(root->screen(), keyloft::RootView::Screen::emptyState);
    auto* empty = qobject_cast<keyloft::EmptyStateView*>(root->currentScreen());
    // The button is kept because it serves as the mark for the focus: it has it at the start, is
    // hidden behind the sheet, and must get it back after Escape.
    QAbstractButton* open = button(empty, QStringLiteral("Open Database…"));
    EXPECT_EQ(QApplication::focusWidget(), open);

    button(empty, QStringLiteral("Create New…"))->click();
    QApplication::processEvents();
    QWidget* sheet = empty->sheet();
    ASSERT_NE(qobject_cast<keyloft::NewDatabaseView*>(sheet), nullptr);
    EXPECT_TRUE(empty->showingNewDatabase());
    EXPECT_FALSE(open->isVisible());
    EXPECT_EQ(panelWidth(), sheet->width() + 2);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget()));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QApplication::processEvents();
    // The same EmptyStateView is asked again, so closing the sheet must not replace the screen
    // beneath it.
    EXPECT_EQ(empty->sheet(), nullptr);
    EXPECT_FALSE(empty->showingNewDatabase());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), open);
    EXPECT_EQ(panelWidth(), keyloft::Theme::panelWidth + 2);
}
