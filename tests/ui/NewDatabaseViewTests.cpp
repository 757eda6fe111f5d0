// The new-database sheet through the real file dialogs and the store's creation.

#include <fstream>

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include "EditingFixture.h"
#include "Keyloft/ui/controls/ElidedLabel.h"
#include "Keyloft/ui/screens/NewDatabaseView.h"

using namespace keyloft;

namespace {

// The sheet's widgets are looked up by object name, so renaming one in the view breaks these
// helpers. Each test builds its own view on the fixture's store.
class NewDatabaseViewTest : public uitest::EditingFixture {
protected:
    static QLineEdit* nameField(NewDatabaseView& view)
    {
        return view.findChild<QLineEdit*>(QStringLiteral("databaseName"));
    }
    static QLineEdit* passwordField(NewDatabaseView& view)
    {
        return view.findChild<QLineEdit*>(QStringLiteral("newDatabasePassword"));
    }
    static QLineEdit* repeatField(NewDatabaseView& view)
    {
        return view.findChild<QLineEdit*>(QStringLiteral("newDatabasePasswordRepeat"));
    }
    // Types the password into both fields, as a user must.
    static void setPasswords(NewDatabaseView& view, const QString& password)
    {
        passwordField(view)->setText(password);
        repeatField(view)->setText(password);
    }
    // The stream is a temporary that closes at the end of its statement, so the content is on disk
    // before the path is returned.
    QString writeKeyFile()
    {
        const QString key = path("vault.key");
        std::ofstream(key.toStdString()) << "some key file content";
        return key;
    }
    // Chooses `file` in the key-file dialog, checking how the dialog asks.
    static void chooseKeyFile(NewDatabaseView& view, const QString& file)
    {
        // The answer has to be in place before the click, because the dialog opens and closes
        // within it. That is also why answered() can be checked straight afterwards.
        uitest::FileDialogAnswer answer([&](QFileDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Choose a key file"));
            EXPECT_EQ(dialog.labelText(QFileDialog::Accept), QStringLiteral("Choose"));
            EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
            uitest::acceptWith(dialog, file);
        });
        view.findChild<QPushButton*>(QStringLiteral("chooseKeyFile"))->click();
        EXPECT_TRUE(answer.answered());
    }
};

TEST_F(NewDatabaseViewTest, CheckedBeforeAnySaveDialogOpens)
{
    // Each case lacks one requirement. A name made only of blanks counts as missing, and the last
    // case has a name but neither a password nor a key file.
    struct Case {
        const char* name;
        const char* password;
        const char* message;
    };
    const Case cases[] = {
        {" \t ", "pw", "A database name is required."},
        {"", "pw", "A database name is required."},
        {"Family", "", "Set a master password, a key file, or both."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        NewDatabaseView view(*store);
        nameField(view)->setText(QString::fromUtf8(c.name));
        setPasswords(view, QString::fromUtf8(c.password));
        // Should a dialog open after all, this rejects it so the test cannot hang on it, and
        // answered() then reports the mistake.
        uitest::FileDialogAnswer answer([](QFileDialog& dialog) { dialog.reject(); });
        QSignalSpy dismissed(&view, &NewDatabaseView::dismissed);
        view.create();
        EXPECT_FALSE(answer.answered());
        // Validation is finished when create() returns, so no settle() is needed here.
        EXPECT_EQ(view.validationError(), QString::fromUtf8(c.message));
        EXPECT_EQ(dismissed.count(), 0);
    }
}

TEST_F(NewDatabaseViewTest, StartsWithTheDefaultNameAndNoKeyFile)
{
    NewDatabaseView view(*store);
    // isVisible() is false for every child of a hidden window, so the view must be shown for the
    // check on the remove button to mean anything.
    view.show();
    EXPECT_EQ(nameField(view)->text(), QStringLiteral("MyPasswords"));
    EXPECT_EQ(nameField(view)->placeholderText(), QStringLiteral("My Passwords"));
    EXPECT_EQ(view.findChild<ElidedLabel*>(QStringLiteral("keyFileName"))->fullText(), QStringLiteral("None"));
    EXPECT_FALSE(view.findChild<QPushButton*>(QStringLiteral("removeKeyFile"))->isVisible());
    EXPECT_EQ(view.findChild<QPushButton*>(QStringLiteral("createButton"))->text(), QStringLiteral("Create…"));
}

TEST_F(NewDatabaseViewTest, CreatesThroughTheSaveDialogAndUnlocks)
{
    NewDatabaseView view(*store);
    // The blanks around the name are trimmed before it becomes a file name: " Family " is offered
    // as "Family.kdbx".
    nameField(view)->setText(QStringLiteral(" Family "));
    setPasswords(view, QStringLiteral("family secret"));
    const QString target = path("Family.kdbx");
    uitest::FileDialogAnswer answer([&](QFileDialog& dialog) {
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Where should the new database be saved?"));
        EXPECT_EQ(dialog.labelText(QFileDialog::Accept), QStringLiteral("Create"));
        EXPECT_EQ(dialog.nameFilters(), QStringList{QStringLiteral("KeePass database (*.kdbx)")});
        // constFirst() needs a non-empty list. A failed ASSERT leaves only this lambda, not the
        // test.
        ASSERT_FALSE(dialog.selectedFiles().isEmpty());
        EXPECT_EQ(QFileInfo(dialog.selectedFiles().constFirst()).fileName(), QStringLiteral("Family.kdbx"));
        uitest::acceptWith(dialog, target);
    });
    QSignalSpy dismissed(&view, &NewDatabaseView::dismissed);
    view.create();
    EXPECT_TRUE(answer.answered());
    // create() returns once the dialog is accepted, while the database is still being made.
    // Between here and settle() the view has to report that it is busy.
    EXPECT_TRUE(view.isCreating());
    settle();
    // The sheet closes exactly once, and only after creation has ended.
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_FALSE(view.isCreating());
    EXPECT_EQ(store->state().kind, VaultStore::State::Kind::unlocked) << store->state().message.toStdString();
    EXPECT_EQ(settings->databaseURL(), QUrl::fromLocalFile(target));
    // Opening the written file again with the same password proves that the result on disk is
    // usable, beyond the state the store reports.
    const kdbx::KDBXDatabase created = reopen(target, "family secret");
    EXPECT_EQ(created.formatVersion(), "4.0");
    EXPECT_EQ(created.kdfName(), "argon2id");
}

TEST_F(NewDatabaseViewTest, CancellingTheSaveDialogChangesNothing)
{
    NewDatabaseView view(*store);
    // The default name is kept, so the passwords alone are enough to get past validation and reach
    // the dialog.
    setPasswords(view, QStringLiteral("pw"));
    uitest::FileDialogAnswer answer([](QFileDialog& dialog) { dialog.reject(); });
    QSignalSpy dismissed(&view, &NewDatabaseView::dismissed);
    view.create();
    EXPECT_TRUE(answer.answered());
    settle();
    // Cancelling is not an error: there is no message, the sheet stays open and the store still
    // has no database.
    EXPECT_TRUE(view.validationError().isEmpty());
    EXPECT_EQ(dismissed.count(), 0);
    EXPECT_EQ(store->state().kind, VaultStore::State::Kind::noDatabase);
}

TEST_F(NewDatabaseViewTest, KeyFileAloneProtectsTheNewDatabase)
{
    NewDatabaseView view(*store);
    view.show();
    const QString key = writeKeyFile();
    chooseKeyFile(view, key);
    EXPECT_EQ(view.keyFileURL(), QUrl::fromLocalFile(key));
    // The label shows the file name alone, while keyFileURL() keeps the full path.
    EXPECT_EQ(view.findChild<ElidedLabel*>(QStringLiteral("keyFileName"))->fullText(), QStringLiteral("vault.key"));
    EXPECT_TRUE(view.findChild<QPushButton*>(QStringLiteral("removeKeyFile"))->isVisible());

    const QString target = path("Keyed.kdbx");
    uitest::FileDialogAnswer answer([&](QFileDialog& dialog) { uitest::acceptWith(dialog, target); });
    // Neither password field was filled in, so the key file alone has to satisfy validation.
    view.create();
    settle();
    EXPECT_EQ(store->state().kind, VaultStore::State::Kind::unlocked) << store->state().message.toStdString();
    // The key file's location is stored in the settings along with creating the database.
    EXPECT_EQ(settings->keyFileURL(), QUrl::fromLocalFile(key));
    // The file opens with an empty password plus the key file, which shows that the key went into
    // the protection of the database.
    EXPECT_NO_THROW(reopen(target, "", key.toStdString()));
}

TEST_F(NewDatabaseViewTest, CancellingTheKeyDialogClearsTheEarlierChoiceAndRemoveToo)
{
    NewDatabaseView view(*store);
    view.show();
    const QString key = writeKeyFile();
    chooseKeyFile(view, key);
    {
        // The inner scope ends this rejecting answer before chooseKeyFile() below sets up its own.
        uitest::FileDialogAnswer answer([](QFileDialog& dialog) { dialog.reject(); });
        view.findChild<QPushButton*>(QStringLiteral("chooseKeyFile"))->click();
        EXPECT_TRUE(answer.answered());
    }
    // Cancelling does not keep the previous key file; it goes back to having none.
    EXPECT_TRUE(view.keyFileURL().isEmpty());
    chooseKeyFile(view, key);
    view.findChild<QPushButton*>(QStringLiteral("removeKeyFile"))->click();
    EXPECT_TRUE(view.keyFileURL().isEmpty());
    // The button disappears with the choice. The view was shown above, so this is not just a
    // hidden window.
    EXPECT_FALSE(view.findChild<QPushButton*>(QStringLiteral("removeKeyFile"))->isVisible());
}

TEST_F(NewDatabaseViewTest, StoreFailuresStayInTheSheet)
{
    // The two cases fail at different points: one has a good password but nowhere to write, the
    // other a good target but a key that can no longer be read.
    struct Case {
        const char* what;
        bool unreadableKey;
        bool unwritableTarget;
    };
    for (const Case& c : {Case{"unwritable location", false, true}, Case{"unreadable key file", true, false}}) {
        SCOPED_TRACE(c.what);
        NewDatabaseView view(*store);
        view.show();
        if (c.unreadableKey) {
            const QString key = writeKeyFile();
            chooseKeyFile(view, key);
            // The dialog accepts existing files only, so the key is chosen first and deleted
            // afterwards. The failure then arises when the store reads it.
            QFile::remove(key);
        } else {
            setPasswords(view, QStringLiteral("pw"));
        }
        // A regular file cannot hold a directory entry, whoever runs the test.
        const QString target =
            c.unwritableTarget ? path("not-a-folder") + QStringLiteral("/New.kdbx") : path("Good.kdbx");
        // Puts a regular file where the target path needs a folder, so creating New.kdbx below it
        // must fail.
        if (c.unwritableTarget) std::ofstream(path("not-a-folder").toStdString()) << "x";
        uitest::FileDialogAnswer answer([&](QFileDialog& dialog) { uitest::acceptWith(dialog, target); });
        QSignalSpy dismissed(&view, &NewDatabaseView::dismissed);
        view.create();
        settle();
        EXPECT_TRUE(answer.answered());
        EXPECT_FALSE(view.validationError().isEmpty());
        // The failure belongs to the sheet's own label. The store's general message stays empty,
        // so the same problem is not reported twice.
        EXPECT_TRUE(view.findChild<QWidget*>(QStringLiteral("validationError"))->isVisible());
        EXPECT_TRUE(store->errorMessage().isEmpty());
        EXPECT_EQ(dismissed.count(), 0);
        // After a failure the view must stop being busy, or the user could not try again.
        EXPECT_FALSE(view.isCreating());
        // No file may be left at the target, including Good.kdbx, whose location is writable but
        // whose key was gone.
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_EQ(store->state().kind, VaultStore::State::Kind::noDatabase);
    }
}

} // namespace
