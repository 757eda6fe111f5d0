/*
 * Collects the name, the master password typed twice and an optional key file, then hands them to
 * the store, which reports back through a StoreOperation. create() is the only way a first message
 * gets on screen; after that each edit and each key file change goes through revalidate(), which
 * updates or clears it. setKeyFile() is the one place where the key file changes, so the label,
 * the Remove button and the check stay in step. The sheet doesn't close itself: it emits
 * dismissed() and leaves the rest to its owner.
 */
#include "Keyloft/ui/screens/NewDatabaseView.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "Keyloft/model/StoreOperation.h"
#include "Keyloft/model/VaultStore.h"
#include "Keyloft/ui/controls/CaptionLabel.h"
#include "Keyloft/ui/controls/Divider.h"
#include "Keyloft/ui/controls/ElidedLabel.h"
#include "Keyloft/ui/controls/FileChooser.h"
#include "Keyloft/ui/controls/FormText.h"
#include "Keyloft/ui/controls/RevealableSecureField.h"
#include "Keyloft/ui/controls/Theme.h"
#include "Keyloft/ui/controls/WarningLabel.h"

namespace keyloft {

namespace {
constexpr int sheetWidth = 420;

// Returns the item's layout so that the caller can put its field under the caption. The caption is
// made without a parent; Qt assigns one when the item joins the column, which must therefore
// already sit on the sheet.
QVBoxLayout* labelledItem(QVBoxLayout* column, const QString& label)
{
    auto* item = new QVBoxLayout;
    item->setSpacing(3);
    item->addWidget(new CaptionLabel(label));
    column->addLayout(item);
    return item;
}
} // namespace

NewDatabaseView::NewDatabaseView(VaultStore& store, QWidget* parent) : QWidget(parent), store_(store)
{
    setObjectName(QStringLiteral("newDatabaseView"));
    setFixedWidth(sheetWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* title = new QLabel(tr("New Database"), this);
    title->setObjectName(QStringLiteral("newDatabaseHeading"));
    title->setFont(Theme::headline());
    column->addWidget(title);

    QVBoxLayout* nameItem = labelledItem(column, tr("Database name"));
    // Starts with real text, so the name check passes without typing; the placeholder shows only
    // once the field has been emptied.
    name_ = new QLineEdit(tr("MyPasswords"), this);
    name_->setObjectName(QStringLiteral("databaseName"));
    name_->setPlaceholderText(tr("My Passwords"));
    name_->setAccessibleName(tr("Database name"));
    nameItem->addWidget(name_);
    connect(name_, &QLineEdit::textChanged, this, &NewDatabaseView::revalidate);

    QVBoxLayout* passwordItem = labelledItem(column, tr("Master password"));
    password_ = new RevealableSecureField(tr("Master password"), QString(), this);
    password_->field()->setObjectName(QStringLiteral("newDatabasePassword"));
    passwordItem->addWidget(password_);

    // Typed twice: a typo here would lock the user out of the new database for good.
    QVBoxLayout* repeatItem = labelledItem(column, tr("Repeat password"));
    repeat_ = new RevealableSecureField(tr("Repeat password"), QString(), this);
    repeat_->field()->setObjectName(QStringLiteral("newDatabasePasswordRepeat"));
    repeatItem->addWidget(repeat_);
    // The two fields are revealed and concealed together. The comparison ends the exchange:
    // revealing the first field reveals the second, and if that reports its change, the other
    // handler finds both equal and does nothing.
    connect(password_, &RevealableSecureField::isRevealedChanged, repeat_, [this](bool revealed) {
        if (repeat_->isRevealed() != revealed) repeat_->setRevealed(revealed);
    });
    connect(repeat_, &RevealableSecureField::isRevealedChanged, password_, [this](bool revealed) {
        if (password_->isRevealed() != revealed) password_->setRevealed(revealed);
    });
    for (RevealableSecureField* field : {password_, repeat_})
        connect(field, &RevealableSecureField::textChanged, this, &NewDatabaseView::revalidate);

    QVBoxLayout* keyItem = labelledItem(column, tr("Key file (optional)"));
    auto* keyRow = new QHBoxLayout;
    keyRow->setSpacing(6);
    keyFileName_ = new ElidedLabel(this);
    keyFileName_->setObjectName(QStringLiteral("keyFileName"));
    keyFileName_->setFont(Theme::systemFont(11));
    keyRow->addWidget(keyFileName_, 1);
    auto* choose = new QPushButton(tr("Choose…"), this);
    choose->setObjectName(QStringLiteral("chooseKeyFile"));
    choose->setAccessibleName(tr("Choose key file"));
    connect(choose, &QPushButton::clicked, this, &NewDatabaseView::chooseKey);
    keyRow->addWidget(choose);
    removeKey_ = new QPushButton(tr("Remove"), this);
    removeKey_->setObjectName(QStringLiteral("removeKeyFile"));
    removeKey_->setAccessibleName(tr("Remove key file"));
    connect(removeKey_, &QPushButton::clicked, this, &NewDatabaseView::removeKey);
    keyRow->addWidget(removeKey_);
    keyItem->addLayout(keyRow);

    warning_ = new WarningLabel(this);
    warning_->setObjectName(QStringLiteral("validationError"));
    column->addWidget(warning_);

    auto* notice = new QLabel(
        tr("Your master password cannot be recovered. If you forget it, the database cannot be opened."), this);
    notice->setFont(Theme::systemFont(11));
    notice->setWordWrap(true);
    Theme::setForeground(notice, Theme::Role::secondary);
    column->addWidget(notice);

    column->addWidget(new Divider(this));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, &NewDatabaseView::dismissed);
    buttons->addWidget(cancel);
    createButton_ = new QPushButton(tr("Create…"), this);
    createButton_->setObjectName(QStringLiteral("createButton"));
    createButton_->setDefault(true);
    connect(createButton_, &QPushButton::clicked, this, &NewDatabaseView::create);
    buttons->addWidget(createButton_);
    column->addLayout(buttons);

    // Must come after the widgets are built, because it writes to the key file label, the Remove
    // button and, through revalidate(), possibly the warning. Here it shows "None" and hides
    // Remove; revalidate() returns at once as there is no message yet.
    setKeyFile(QUrl());
}

void NewDatabaseView::chooseKey()
{
    const std::optional<QString> file = FileChooser::keyFile(this);
    // Cancelling clears an earlier choice as well.
    setKeyFile(file ? QUrl::fromLocalFile(*file) : QUrl());
}

void NewDatabaseView::removeKey()
{
    setKeyFile(QUrl());
}

void NewDatabaseView::setKeyFile(const QUrl& url)
{
    keyFileURL_ = url;
    const bool chosen = !url.isEmpty();
    // Only the last part of the path is shown: /media/keys/work.key appears as "work.key". The
    // full URL stays in keyFileURL_ for create().
    keyFileName_->setFullText(chosen ? QFileInfo(url.toLocalFile()).fileName() : tr("None"));
    Theme::setForeground(keyFileName_, chosen ? Theme::Role::primary : Theme::Role::secondary);
    removeKey_->setVisible(chosen);
    // A key file can stand in for the password, so choosing one may settle the message on screen.
    revalidate();
}

// Keeps the stored text and the label equal. The stored text doubles as a flag: while it is empty,
// revalidate() leaves the form alone, so an empty message means "nothing to follow".
void NewDatabaseView::setValidationError(const QString& message)
{
    validationError_ = message;
    warning_->setText(message);
}

void NewDatabaseView::setCreating(bool creating)
{
    isCreating_ = creating;
    // Disabling the button stops clicks only. The Enter key calls create() directly, which is why
    // create() tests isCreating_ itself.
    createButton_->setEnabled(!creating);
}

// Returns the first problem in a fixed order, so only one message shows at a time. With no name
// and passwords "a" and "b", the name is reported first and the mismatch once a name is there. A
// key file alone passes because two empty passwords match, but text in just one password field
// still counts as a mismatch.
std::optional<QString> NewDatabaseView::problem() const
{
    if (FormText::trimmedBlanks(name_->text()).isEmpty()) return tr("A database name is required.");
    if (password_->text().isEmpty() && keyFileURL_.isEmpty()) return tr("Set a master password, a key file, or both.");
    if (password_->text() != repeat_->text()) return tr("The passwords do not match.");
    return std::nullopt;
}

void NewDatabaseView::revalidate()
{
    // A message on screen follows the form: gone once corrected, never shown before the first try.
    if (validationError_.isEmpty()) return;
    // The message may change rather than vanish: once a missing name is filled in, the next
    // problem takes its place. A failure reported by the store is unknown to problem(), so the
    // next edit clears it if the form is otherwise valid. Once cleared, no message returns until
    // create() runs again.
    setValidationError(problem().value_or(QString()));
}

void NewDatabaseView::create()
{
    if (isCreating_) return;
    if (const auto message = problem()) {
        setValidationError(*message);
        return;
    }
    const QString name = FormText::trimmedBlanks(name_->text());
    const QString password = password_->text();
    // Suggests the name with the extension added, so "Work" is offered as "Work.kdbx". Cancelling
    // leaves the form as it was; isCreating_ is set only afterwards, so there is nothing to undo.
    const std::optional<QString> location = FileChooser::newDatabaseLocation(this, name + QStringLiteral(".kdbx"));
    if (!location) return;
    setCreating(true);
    StoreOperation* creating = store_.createDatabase(QUrl::fromLocalFile(*location), name, password, keyFileURL_);
    // An empty failure text means success. Having the sheet as context drops the callback if the
    // sheet is destroyed first. The connection is made after createDatabase() returns, so this
    // relies on finished() being emitted later than that.
    connect(creating, &StoreOperation::finished, this, [this](const QString& failure) {
        // Comes before the result is looked at, so that after a failure the form can be submitted
        // again.
        setCreating(false);
        if (failure.isEmpty()) {
            emit dismissed();
            return;
        }
        // Shown here, in the sheet, rather than in the panel's alert too.
        setValidationError(failure);
        store_.dismissError(failure);
    });
}

void NewDatabaseView::keyPressEvent(QKeyEvent* event)
{
    // Qt acts on a default button only inside a QDialog, so Return and the keypad's Enter are
    // handled here as well and submit the form wherever the sheet is placed.
    switch (event->key()) {
    case Qt::Key_Escape:
        emit dismissed();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        create();
        return;
    default:
        // The base class ignores the event, which lets it travel on to the parent widget.
        QWidget::keyPressEvent(event);
    }
}

} // namespace keyloft
