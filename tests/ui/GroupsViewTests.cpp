// The groups manager sheet against a real store and database file.

#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "DatabaseFixtures.h"
#include "EditingFixture.h"
#include "Keyloft/ui/controls/AlertPage.h"
#include "Keyloft/ui/screens/GroupsView.h"

using namespace keyloft;
using testsupport::entry;
using testsupport::field;
using testsupport::group;

namespace {

// Work holds one entry and Projects/Deep below it; Home holds three; Empty none.
std::string sampleGroups()
{
    // Nesting comes from passing one group's text as part of another's body. Read in order this
    // gives five groups: Work, Work/Projects, Work/Projects/Deep, Home and Empty. The tests below
    // rely on that count and order.
    return group(10, "Work", entry(1, field("Title", "VPN")) + group(11, "Projects", group(12, "Deep", ""))) +
           group(20, "Home",
                 entry(2, field("Title", "A")) + entry(3, field("Title", "B")) + entry(4, field("Title", "C"))) +
           group(30, "Empty", "");
}

// Turns the database's groups into plain lists of names, in the order the database reports them,
// so that tests can compare a whole path and not just the last name.
std::vector<std::vector<std::string>> groupPaths(const kdbx::KDBXDatabase& database)
{
    std::vector<std::vector<std::string>> paths;
    for (const kdbx::KDBXGroup& g : database.groups())
        paths.push_back(g.path.names());
    return paths;
}

// Opens a raw database, acts on the sheet and then usually reads the file back with reopen, so
// that the checks cover what was saved and not just what is displayed. After a change, settle runs
// before the file is read.
class GroupsViewTest : public uitest::EditingFixture {
protected:
    void open(const std::string& rootBody)
    {
        // The path is kept because the tests reopen the same file later. Each test that builds a
        // view calls this first, so the view starts on an open database.
        file_ = writeRawDatabase("groups.kdbx", rootBody);
        openDatabase(file_);
    }

    // Matches the group's own name, not its path, and returns the first row that is not hidden
    // inside the view. Null means that no such row is shown, which the deletion test uses as its
    // proof.
    static QWidget* row(GroupsView& view, const QString& name)
    {
        for (QWidget* candidate : view.findChildren<QWidget*>(QStringLiteral("groupRow"))) {
            if (candidate->accessibleName() == name && candidate->isVisibleTo(&view)) return candidate;
        }
        return nullptr;
    }

    static QLineEdit* nameField(GroupsView& view) { return view.findChild<QLineEdit*>(QStringLiteral("newGroupName")); }

    // Replaces whatever the name field holds, submits it with Return and settles, so a caller can
    // reopen the file straight away. The parent is whatever the combo box has selected at that
    // moment.
    void addThroughReturn(GroupsView& view, const QString& name)
    {
        nameField(view)->setFocus();
        nameField(view)->setText(name);
        QTest::keyClick(nameField(view), Qt::Key_Return);
        settle();
    }

    QString file_;
};

TEST_F(GroupsViewTest, WithoutGroupsOnlyTheEmptyTextAndTopLevel)
{
    // The entry lies directly in the root and belongs to no group, so the file counts as one
    // without groups.
    open(entry(1, field("Title", "Loose")));
    GroupsView view(*store);
    view.show();
    EXPECT_TRUE(view.findChild<QLabel*>(QStringLiteral("noGroups"))->isVisible());
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("noGroups"))->text(),
              QStringLiteral("No groups yet. Add one below to organise your entries."));
    EXPECT_FALSE(view.findChild<QWidget*>(QStringLiteral("groupList"))->isVisible());
    auto* parent = view.findChild<QComboBox*>(QStringLiteral("newGroupParent"));
    // "Top level" is a choice of its own and not a group, so it is there even when the list is
    // empty.
    ASSERT_EQ(parent->count(), 1);
    EXPECT_EQ(parent->itemText(0), QStringLiteral("Top level"));
}

TEST_F(GroupsViewTest, RowsAreIndentedByDepthAndShowDirectEntryCounts)
{
    open(sampleGroups());
    GroupsView view(*store);
    view.show();
    struct Case {
        const char* name;
        int indent;
        const char* count;
    };
    // Each level adds 14 pixels to the left margin: Work has 0, Projects 14 and Deep 28.
    for (const Case& c :
         {Case{"Work", 0, "1"}, Case{"Projects", 14, "0"}, Case{"Deep", 28, "0"}, Case{"Home", 0, "3"}}) {
        SCOPED_TRACE(c.name);
        QWidget* r = row(view, QString::fromLatin1(c.name));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->layout()->contentsMargins().left(), c.indent);
        EXPECT_EQ(r->findChild<QLabel*>(QStringLiteral("groupEntryCount"))->text(), QString::fromLatin1(c.count));
        // The group's name is part of the button's name, so the buttons of different rows can be
        // told apart when spoken.
        EXPECT_NE(uitest::button(r, QStringLiteral("Rename %1").arg(QString::fromLatin1(c.name))), nullptr);
        EXPECT_NE(uitest::button(r, QStringLiteral("Delete %1").arg(QString::fromLatin1(c.name))), nullptr);
    }
    auto* parent = view.findChild<QComboBox*>(QStringLiteral("newGroupParent"));
    // Index 0 is "Top level", followed by Work and Work / Projects, which puts Deep at 3.
    EXPECT_EQ(parent->itemText(3), QStringLiteral("Work / Projects / Deep"));
    const int listHeight = view.findChild<QWidget*>(QStringLiteral("groupList"))->height();
    // The list keeps between 160 and 240 pixels; five rows must not push it outside that range.
    EXPECT_GE(listHeight, 160);
    EXPECT_LE(listHeight, 240);
}

TEST_F(GroupsViewTest, AddingUnderTheChosenParentSavesTheFile)
{
    open(sampleGroups());
    GroupsView view(*store);
    view.show();
    // The same pointer is read after the add, so the sheet must refill this combo box and not
    // replace it.
    auto* parent = view.findChild<QComboBox*>(QStringLiteral("newGroupParent"));
    // Parents are listed by full path. A text that is not found gives -1, which would leave the
    // box with no selection.
    parent->setCurrentIndex(parent->findText(QStringLiteral("Work / Projects")));
    // The blanks and the tab around the name must be gone in the file, where the last part of the
    // path is plain "Clients".
    addThroughReturn(view, QStringLiteral("  Clients\t"));
    EXPECT_TRUE(nameField(view)->text().isEmpty());
    EXPECT_TRUE(view.validationError().isEmpty());
    const auto paths = groupPaths(reopen(file_));
    EXPECT_NE(std::find(paths.begin(), paths.end(), std::vector<std::string>{"Work", "Projects", "Clients"}),
              paths.end());
    // The parent stays chosen for the next group, and the new row is listed.
    EXPECT_EQ(parent->currentText(), QStringLiteral("Work / Projects"));
    EXPECT_NE(row(view, QStringLiteral("Clients")), nullptr);
}

TEST_F(GroupsViewTest, BlankNameKeepsTheButtonDisabledAndReturnDoesNothing)
{
    open(sampleGroups());
    GroupsView view(*store);
    view.show();
    // Return closes the sheet when pressed outside the fields, so the spy checks that a Return on
    // a blank name is not passed on to the sheet.
    QSignalSpy dismissed(&view, &GroupsView::dismissed);
    auto* add = view.findChild<QPushButton*>(QStringLiteral("addGroup"));
    nameField(view)->setText(QStringLiteral(" \t "));
    EXPECT_FALSE(add->isEnabled());
    addThroughReturn(view, QStringLiteral(" \t "));
    EXPECT_EQ(dismissed.count(), 0);
    // The five sample groups are still the only ones in the file.
    EXPECT_EQ(groupPaths(reopen(file_)).size(), 5u);
}

TEST_F(GroupsViewTest, DuplicateNameIsSaidPlainlyUnderTheAddRowUntilTheNameChanges)
{
    open(sampleGroups());
    GroupsView view(*store);
    view.show();
    // The parent was not touched, so this goes to the top level, where Home already exists.
    addThroughReturn(view, QStringLiteral("Home"));
    EXPECT_EQ(view.validationError(), QStringLiteral("A group named \"Home\" already exists here."));
    EXPECT_TRUE(view.findChild<QWidget*>(QStringLiteral("validationError"))->isVisible());
    // The clash is reported in the sheet alone; the store's own error message stays empty.
    EXPECT_TRUE(store->errorMessage().isEmpty());
    // The name stays to be corrected; correcting it takes the message away.
    EXPECT_EQ(nameField(view)->text(), QStringLiteral("Home"));
    EXPECT_EQ(groupPaths(reopen(file_)).size(), 5u);
    // Typing continues after the kept text and makes it "Home 2". The change alone clears the
    // message, without another Return.
    QTest::keyClicks(nameField(view), QStringLiteral(" 2"));
    EXPECT_TRUE(view.validationError().isEmpty());

    addThroughReturn(view, QStringLiteral("Garden"));
    EXPECT_TRUE(view.validationError().isEmpty());
    // Five groups and Garden make six. "Home 2" was never submitted, because the next setText
    // replaced it.
    EXPECT_EQ(groupPaths(reopen(file_)).size(), 6u);
}

TEST_F(GroupsViewTest, RenameModeSavesTrimmedNamesAndRefusesBlanks)
{
    open(sampleGroups());
    // The filter is set to the group about to be renamed, to see whether it follows the new name.
    store->setSelectedGroup(std::vector<std::string>{"Work"});
    GroupsView view(*store);
    view.show();
    uitest::button(&view, QStringLiteral("Rename Work"))->click();
    // Pending events run before the lookup, so that the field is in place if the sheet builds the
    // row after the click.
    QCoreApplication::processEvents();
    auto* field = uitest::findShown<QLineEdit>(&view, QStringLiteral("renameField"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("Work"));

    field->setText(QStringLiteral("   "));
    QTest::keyClick(field, Qt::Key_Return);
    // Three blanks trim to nothing, so Return must neither save nor leave rename mode.
    ASSERT_TRUE(view.renaming().has_value());
    QCoreApplication::processEvents();

    // The field is looked up anew because the row may have been rebuilt since; the old pointer
    // must not be relied on.
    field = uitest::findShown<QLineEdit>(&view, QStringLiteral("renameField"));
    field->setText(QStringLiteral(" Office "));
    // Searching from the field's parent finds the Save button that belongs to this row.
    uitest::button(field->parentWidget(), QStringLiteral("Save"))->click();
    EXPECT_FALSE(view.renaming().has_value());
    settle();
    const auto paths = groupPaths(reopen(file_));
    // The subgroup's path has to change with its parent, so Work/Projects is now Office/Projects.
    EXPECT_NE(std::find(paths.begin(), paths.end(), std::vector<std::string>{"Office", "Projects"}), paths.end());
    // A filter still set to Work would name a group that no longer exists.
    EXPECT_EQ(store->selectedGroup(), std::optional(std::vector<std::string>{"Office"}));
    EXPECT_NE(row(view, QStringLiteral("Office")), nullptr);
}

TEST_F(GroupsViewTest, CancelLeavesRenameModeUnchanged)
{
    open(sampleGroups());
    GroupsView view(*store);
    view.show();
    uitest::button(&view, QStringLiteral("Rename Home"))->click();
    QCoreApplication::processEvents();
    auto* field = uitest::findShown<QLineEdit>(&view, QStringLiteral("renameField"));
    field->setText(QStringLiteral("Elsewhere"));
    uitest::button(field->parentWidget(), QStringLiteral("Cancel"))->click();
    EXPECT_FALSE(view.renaming().has_value());
    settle();
    EXPECT_NE(row(view, QStringLiteral("Home")), nullptr);
    // Home is the fourth path, after Work and its two subgroups.
    EXPECT_EQ(groupPaths(reopen(file_))[3], std::vector<std::string>{"Home"});
}

TEST_F(GroupsViewTest, DeletionMessageCountsDirectEntriesAndSaysSubgroupsGoToo)
{
    struct Case {
        int count;
        int subgroups;
        const char* message;
    };
    // A part with a count of zero is left out, and 1 takes the singular. With both parts present
    // they are joined by "and" after a comma, as in "its 2 entries and its 3 subgroups".
    const Case cases[] = {
        {0, 0, "\"Team\" will be deleted permanently."},
        {1, 0, "\"Team\" and its 1 entry will be deleted permanently."},
        {3, 0, "\"Team\" and its 3 entries will be deleted permanently."},
        {0, 1, "\"Team\" and its 1 subgroup with everything in them will be deleted permanently."},
        {2, 3, "\"Team\", its 2 entries and its 3 subgroups with everything in them will be deleted permanently."},
    };
    for (const Case& c : cases) {
        kdbx::KDBXGroup g;
        g.name = "Team";
        g.path = {"Team"};
        g.entryCount = c.count;
        // The message is built from the group and a number alone, so no store or view is needed.
        // The subgroup count is passed separately from the group's own entryCount.
        EXPECT_EQ(GroupsView::deletionMessage(g, c.subgroups), QString::fromUtf8(c.message));
    }
}

TEST_F(GroupsViewTest, DeletingAfterConfirmationRemovesTheGroupAndClearsTheFilter)
{
    open(sampleGroups());
    store->setSelectedGroup(std::vector<std::string>{"Work"});
    GroupsView view(*store);
    view.show();

    uitest::button(&view, QStringLiteral("Delete Work"))->click();
    // Subgroups are counted at every depth: Projects and Deep make two, although Deep is not
    // directly below Work.
    ASSERT_NE(view.alert(), nullptr);
    EXPECT_EQ(view.alert()->title(), QStringLiteral("Delete this group?"));
    // The prompt counts the subgroups that go with it.
    EXPECT_EQ(view.alert()->message(),
              QStringLiteral(
                  "\"Work\", its 1 entry and its 2 subgroups with everything in them will be deleted permanently."));
    uitest::button(view.alert(), QStringLiteral("Cancel"))->click();
    EXPECT_FALSE(view.pendingDeletion().has_value());
    EXPECT_EQ(view.alert(), nullptr);

    // The cancelled prompt is gone, so deletion has to be asked for again and view.alert() read
    // afresh.
    uitest::button(&view, QStringLiteral("Delete Work"))->click();
    uitest::button(view.alert(), QStringLiteral("Delete"))->click();
    EXPECT_FALSE(view.pendingDeletion().has_value());
    // The filter pointed at the deleted group and must be cleared before the settle below.
    EXPECT_FALSE(store->selectedGroup().has_value());
    settle();
    // Projects and Deep go with Work, which leaves two of the five groups.
    EXPECT_EQ(groupPaths(reopen(file_)), (std::vector<std::vector<std::string>>{{"Home"}, {"Empty"}}));
    EXPECT_EQ(row(view, QStringLiteral("Work")), nullptr);
}

TEST_F(GroupsViewTest, DoneAndReturnOutsideTheFieldsCloseTheSheet)
{
    open(sampleGroups());
    GroupsView view(*store);
    view.show();
    QSignalSpy dismissed(&view, &GroupsView::dismissed);
    view.findChild<QPushButton*>(QStringLiteral("doneButton"))->click();
    // The key is sent to the sheet itself and not to a text field. Together with the click on Done
    // this makes two signals; the sheet only announces that it wants to close and still exists for
    // the second one.
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(dismissed.count(), 2);
}

} // namespace
