// The entry list screen: search, group filter, sections, sort, height, Return, alerts, menus.
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include "Keyloft/ui/screens/EntryListView.h"
#include "Keyloft/ui/screens/EntryRow.h"
#include "Keyloft/ui/screens/GroupHeader.h"
#include "Keyloft/ui/screens/MenuView.h"
#include "UiFixture.h"

using keyloft::MenuView;
using namespace uitest;

namespace {
// Drives a real MenuView over the fixture's store and settings. The helpers below dereference
// view, which stays null until open() has run, so each test calls open() first.
class MenuScreen : public UiFixture {
protected:
    // The database is written and unlocked before the view is built, so the view starts on loaded
    // entries. The events are then processed so that the show and its layout take effect before a
    // test reads focus or heights.
    void open(const std::vector<kdbx::KDBXEntry>& entries)
    {
        writeDatabase(entries);
        unlock();
        view = std::make_unique<MenuView>(*store, *settings, nullptr);
        view->show();
        QCoreApplication::processEvents();
    }
    QLineEdit* search() { return view->findChild<QLineEdit*>(QStringLiteral("searchField")); }
    // Reads the titles from the row widgets and not from the store, so filtering and sorting both
    // show in the result, in list order.
    QStringList rowTitles()
    {
        QStringList titles;
        for (auto* row : view->list()->rows())
            titles << QString::fromStdString(row->entry().title);
        return titles;
    }
    QString placeholderText() { return view->findChild<QLabel*>(QStringLiteral("emptyListText"))->text(); }
    // Fills a fresh menu on each call, so the check marks reflect the current state. Separators
    // become "-" and take up an index: in the group filter menu "Internet" is item 2, not 1.
    QStringList menuItems(void (MenuView::*fill)(QMenu&))
    {
        QMenu menu;
        (view.get()->*fill)(menu);
        QStringList items;
        for (QAction* action : menu.actions())
            items << (action->isSeparator()
                          ? QStringLiteral("-")
                          : action->text() + (action->isChecked() ? QStringLiteral(" ✓") : QString()));
        return items;
    }
    // Triggers the first action whose text matches exactly. The text is compared without the " ✓"
    // that menuItems() appends, so callers pass the plain label. A missing item fails the test but
    // does not stop it.
    void choose(void (MenuView::*fill)(QMenu&), const QString& item)
    {
        QMenu menu;
        (view.get()->*fill)(menu);
        for (QAction* action : menu.actions())
            if (action->text() == item) return action->trigger();
        ADD_FAILURE() << "no menu item " << item.toStdString();
    }
    // A member of the derived class is destroyed before the base fixture's members, so the view
    // goes before the store and settings it was given.
    std::unique_ptr<MenuView> view;
};
} // namespace

TEST_F(MenuScreen, SearchFiltersAndShowsWhatIsMissing)
{
    open({makeEntry("Mail", "me@example.org", "a"), makeEntry("Bank", "", "b")});
    view->activateWindow();
    // focusWidget() reports a widget of the active window, and a platform without a window manager
    // may not activate one on request, so the test makes the view active itself.
    QApplication::setActiveWindow(view.get());
    EXPECT_EQ(QApplication::focusWidget(), search());
    EXPECT_EQ(search()->placeholderText(), QStringLiteral("Search entries"));
    // The entries were written as Mail, Bank; the default order by title turns them round.
    EXPECT_EQ(rowTitles(), QStringList({QStringLiteral("Bank"), QStringLiteral("Mail")}));
    EXPECT_EQ(button(view.get(), QStringLiteral("Clear search")), nullptr);

    // Key events go through the same path as real typing, and the store has the text as soon as
    // they return, with no settle() in between.
    QTest::keyClicks(search(), QStringLiteral("mai"));
    EXPECT_EQ(store->searchText(), QStringLiteral("mai"));
    EXPECT_EQ(rowTitles(), QStringList({QStringLiteral("Mail")}));
    ASSERT_NE(button(view.get(), QStringLiteral("Clear search")), nullptr);

    // keyClicks() adds to the text already in the field, so it is emptied before each new search.
    search()->clear();
    QTest::keyClicks(search(), QStringLiteral(" zz "));
    EXPECT_TRUE(rowTitles().isEmpty());
    // The search text is quoted with its outer spaces, exactly as typed.
    EXPECT_EQ(placeholderText(), QStringLiteral("No matches for \" zz \""));

    // The button has to reset both the field and the store's search text; if one kept the old
    // text, the field and the list would disagree.
    button(view.get(), QStringLiteral("Clear search"))->click();
    EXPECT_EQ(store->searchText(), QString());
    EXPECT_EQ(search()->text(), QString());
    EXPECT_EQ(rowTitles().size(), 2);
}

TEST_F(MenuScreen, AnEmptyDatabaseAndAnEmptyGroupSayNoEntriesYet)
{
    open({makeEntry("Mail", "", "", "", {"Internet"})});
    // An empty path is a filter of its own and selects entries outside any group. It differs from
    // no filter, which is an optional without a value. Mail is in Internet, so nothing is left to
    // show.
    store->setSelectedGroup(std::vector<std::string>{});
    EXPECT_TRUE(rowTitles().isEmpty());
    EXPECT_EQ(placeholderText(), QStringLiteral("No entries yet"));
    // Even with no rows the list keeps the minimum height of 90.
    EXPECT_EQ(view->list()->height(), std::max(90, view->listContentHeight()));
}

TEST_F(MenuScreen, TheGroupFilterMenuSetsTheFilterAndTheBarClearsIt)
{
    open({makeEntry("Mail", "", "", "", {"Internet"}), makeEntry("Chat", "", "", "", {"Internet", "Social"}),
          makeEntry("Root entry")});
    EXPECT_EQ(menuItems(&MenuView::fillGroupFilterMenu),
              QStringList({QStringLiteral("All Entries ✓"), QStringLiteral("-"), QStringLiteral("Internet"),
                           QStringLiteral("Internet / Social")}));
    QWidget* bar = view->findChild<QWidget*>(QStringLiteral("groupFilterBar"));
    // isVisibleTo() asks about the bar relative to the view, so the answer does not depend on
    // whether the window itself is on screen.
    EXPECT_FALSE(bar->isVisibleTo(view.get()));

    choose(&MenuView::fillGroupFilterMenu, QStringLiteral("Internet / Social"));
    // Choosing the subgroup leaves Mail out, although it sits in the parent group Internet.
    EXPECT_EQ(rowTitles(), QStringList({QStringLiteral("Chat")}));
    EXPECT_TRUE(bar->isVisibleTo(view.get()));
    // Index 3 counts the separator: All Entries, -, Internet, Internet / Social.
    EXPECT_EQ(menuItems(&MenuView::fillGroupFilterMenu).at(3), QStringLiteral("Internet / Social ✓"));
    QAbstractButton* clear = button(view.get(), QStringLiteral("Clear group filter"));
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->toolTip(), QStringLiteral("Show all entries"));
    clear->click();
    EXPECT_FALSE(store->selectedGroup().has_value());
    EXPECT_FALSE(bar->isVisibleTo(view.get()));

    // With an empty path only the entry without a group remains, whereas no filter would show all
    // three.
    store->setSelectedGroup(std::vector<std::string>{});
    EXPECT_EQ(rowTitles(), QStringList({QStringLiteral("Root entry")}));
}

TEST_F(MenuScreen, SectionsPutUngroupedFirstThenGroupsIgnoringCase)
{
    // Set before open() so that the view is built with sections from the start.
    settings->setShowGroupNames(true);
    open({makeEntry("g1", "", "", "", {"gamma"}), makeEntry("b1", "", "", "", {"Beta"}), makeEntry("r1"),
          makeEntry("a1", "", "", "", {"alpha", "Sub"})});
    QStringList headers;
    for (auto* header : view->list()->headers())
        headers << header->name();
    // A plain byte comparison would put "Beta" before "alpha", because capitals sort ahead of
    // small letters. "Ungrouped" leads regardless of the alphabet.
    EXPECT_EQ(headers, QStringList({QStringLiteral("Ungrouped"), QStringLiteral("alpha / Sub"), QStringLiteral("Beta"),
                                    QStringLiteral("gamma")}));
    ASSERT_NE(view->list()->pinnedHeader(), nullptr);
    EXPECT_EQ(view->list()->pinnedHeader()->name(), QStringLiteral("Ungrouped"));
}

TEST_F(MenuScreen, TheSortMenuShowsTheOrderAndChangesIt)
{
    open({makeEntry("B"), makeEntry("A")});
    QAbstractButton* sort = button(view.get(), QStringLiteral("Sort entries"));
    ASSERT_NE(sort, nullptr);
    EXPECT_EQ(sort->toolTip(), QStringLiteral("Sort by Title"));
    EXPECT_EQ(
        menuItems(&MenuView::fillSortMenu),
        QStringList({QStringLiteral("Title ✓"), QStringLiteral("Creation Date"), QStringLiteral("Modification Date")}));
    EXPECT_EQ(rowTitles(), QStringList({QStringLiteral("A"), QStringLiteral("B")}));
    // The choice is written to the settings, and the tooltip follows. The test keeps using the
    // same sort button, so changing the order must not rebuild it.
    choose(&MenuView::fillSortMenu, QStringLiteral("Creation Date"));
    EXPECT_EQ(settings->sortOrder(), kdbx::KDBXSortOrder::created);
    EXPECT_EQ(sort->toolTip(), QStringLiteral("Sort by Creation Date"));
    EXPECT_EQ(menuItems(&MenuView::fillSortMenu).at(1), QStringLiteral("Creation Date ✓"));
}

TEST_F(MenuScreen, TheListHeightStaysBetween90And600)
{
    // One entry is too short and is raised to 90, forty are too tall and are cut to 600, and five
    // lie in between and keep their own height.
    struct Case {
        int entries;
        int expected; // 0: the content's own height
    };
    for (const Case& c : {Case{1, 90}, Case{5, 0}, Case{40, 600}}) {
        SCOPED_TRACE(c.entries);
        std::vector<kdbx::KDBXEntry> entries;
        for (int n = 0; n < c.entries; ++n)
            entries.push_back(makeEntry("Entry " + std::to_string(n), "user"));
        open(entries);
        const int height = view->list()->height();
        EXPECT_EQ(height, c.expected ? c.expected : view->listContentHeight());
        // For five entries these bounds show that the content's own height really falls inside the
        // range, so that case exercises neither limit.
        EXPECT_GE(height, 90);
        EXPECT_LE(height, 600);
        // Makes sure the content is taller than the limit; otherwise a height of 600 would not
        // prove that anything was cut.
        if (c.entries == 40) {
            EXPECT_GT(view->listContentHeight(), 600);
        }
        // The view is dropped before the store locks, and settle() lets the lock finish, so the
        // next round can write and unlock a new database with no old view attached.
        view.reset();
        store->lock();
        settle();
    }
}

TEST_F(MenuScreen, ExpandingARowMakesTheListTaller)
{
    open({makeEntry("Mail", "me", "pw"), makeEntry("Bank", "you", "pw")});
    const int before = view->list()->height();
    auto rows = view->list()->rows();
    // The rows are indexed below, so a wrong count has to end the test here. Sorted by title,
    // rows[0] is Bank and rows[1] is Mail.
    ASSERT_EQ(rows.size(), 2u);
    rows[1]->findChild<QAbstractButton*>(QStringLiteral("entryToggle"))->click();
    ASSERT_TRUE(view->expandedEntryID().has_value());
    EXPECT_TRUE(rows[1]->isExpanded());
    EXPECT_GT(view->list()->height(), before);
    // Expanding another collapses the first; toggling it again collapses all.
    rows[0]->findChild<QAbstractButton*>(QStringLiteral("entryToggle"))->click();
    EXPECT_TRUE(rows[0]->isExpanded());
    EXPECT_FALSE(rows[1]->isExpanded());
    rows[0]->findChild<QAbstractButton*>(QStringLiteral("entryToggle"))->click();
    EXPECT_FALSE(view->expandedEntryID().has_value());
    // The height returns to exactly its earlier value, so no space is left behind by the collapsed
    // details.
    EXPECT_EQ(view->list()->height(), before);
}

TEST_F(MenuScreen, ReturnCopiesTheFirstVisiblePasswordConcealed)
{
    // Bank sorts before Mail, so getting Mail's password shows that Return follows the filtered
    // list and not the whole database.
    open({makeEntry("Mail", "", "mail-pw"), makeEntry("Bank", "", "")});
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClicks(search(), QStringLiteral("mail"));
    QTest::keyClick(search(), Qt::Key_Return);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("mail-pw"));
    // This format asks clipboard managers that honour it, such as Klipper, to keep the password
    // out of their history.
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("x-kde-passwordManagerHint")));

    // An empty password is copied too.
    search()->clear();
    QTest::keyClicks(search(), QStringLiteral("bank"));
    QTest::keyClick(search(), Qt::Key_Return);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());

    // A known text is placed first, so its survival proves that Return copies nothing when no row
    // matches.
    QGuiApplication::clipboard()->setText(QStringLiteral("mine"));
    search()->clear();
    QTest::keyClicks(search(), QStringLiteral("nothing matches"));
    QTest::keyClick(search(), Qt::Key_Return);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("mine"));
}

TEST_F(MenuScreen, TheDeleteConfirmationCancelsOrDeletes)
{
    open({makeEntry("Mail", "me", "pw"), makeEntry("Bank")});
    auto* row = view->list()->rows().at(1);
    // The signal is emitted directly, so this covers the view's handling of the request and not
    // the row's own button. Index 1 is Mail, after Bank.
    emit row->deleteRequested();
    ASSERT_NE(view->alert(), nullptr);
    EXPECT_EQ(view->alert()->title(), QStringLiteral("Delete this entry?"));
    EXPECT_EQ(view->alert()->message(), QStringLiteral("\"Mail\" will be removed permanently. This cannot be undone."));
    button(view->alert(), QStringLiteral("Cancel"))->click();
    EXPECT_EQ(view->alert(), nullptr);
    EXPECT_FALSE(view->entryPendingDeletion().has_value());
    EXPECT_EQ(store->entries().size(), 2u);

    // The row is looked up again, so the test does not rely on the earlier widget surviving the
    // cancelled alert.
    emit view->list()->rows().at(1)->deleteRequested();
    button(view->alert(), QStringLiteral("Delete"))->click();
    // The deletion finishes after the click returns, so the list is read only once things have
    // settled.
    settle();
    EXPECT_EQ(view->alert(), nullptr);
    EXPECT_EQ(rowTitles(), QStringList({QStringLiteral("Bank")}));
}

TEST_F(MenuScreen, TheErrorAlertShowsEachMessageUntilOK)
{
    open({makeEntry("Mail")});
    store->setErrorMessage(QStringLiteral("First problem"));
    ASSERT_NE(view->alert(), nullptr);
    EXPECT_EQ(view->alert()->title(), QStringLiteral("Something went wrong"));
    EXPECT_EQ(view->alert()->message(), QStringLiteral("First problem"));
    button(view->alert(), QStringLiteral("OK"))->click();
    // OK empties the store's message as well as removing the alert, which leaves the store ready
    // to report the next problem.
    EXPECT_EQ(store->errorMessage(), QString());
    EXPECT_EQ(view->alert(), nullptr);
    store->setErrorMessage(QStringLiteral("Second problem"));
    ASSERT_NE(view->alert(), nullptr);
    EXPECT_EQ(view->alert()->message(), QStringLiteral("Second problem"));
}

TEST_F(MenuScreen, TheFooterAndTheMoreMenu)
{
    open({makeEntry("Mail")});
    const QStringList names = buttonNames(view.get());
    for (const QString& name :
         {QStringLiteral("Add entry"), QStringLiteral("Manage groups"), QStringLiteral("Filter by group"),
          QStringLiteral("Sort entries"), QStringLiteral("Lock database"), QStringLiteral("More")})
        EXPECT_TRUE(names.contains(name)) << name.toStdString();
    // Buttons ahead of "Add entry" are skipped. From there on the list must match exactly, so an
    // extra button after "More" fails too.
    const int add = static_cast<int>(names.indexOf(QStringLiteral("Add entry")));
    EXPECT_EQ(names.mid(add), QStringList({QStringLiteral("Add entry"), QStringLiteral("Manage groups"),
                                           QStringLiteral("Filter by group"), QStringLiteral("Sort entries"),
                                           QStringLiteral("Lock database"), QStringLiteral("More")}));
    EXPECT_EQ(menuItems(&MenuView::fillMoreMenu),
              QStringList({QStringLiteral("Close Database"), QStringLiteral("-"), QStringLiteral("About Keyloft"),
                           QStringLiteral("Check for Updates…"), QStringLiteral("-"), QStringLiteral("Settings…"),
                           QStringLiteral("-"), QStringLiteral("Quit Keyloft")}));
    // Locking is not complete when click() returns; the state is checked after settle().
    button(view.get(), QStringLiteral("Lock database"))->click();
    settle();
    EXPECT_EQ(store->state().kind, keyloft::VaultStore::State::Kind::locked);
}
