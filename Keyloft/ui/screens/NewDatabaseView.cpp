#include "ui/screens/NewDatabaseView.h"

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

#include "model/VaultStore.h"
#include "ui/controls/FileChooser.h"
#include "ui/controls/CaptionLabel.h"
#include "ui/controls/Divider.h"
#include "ui/controls/ElidedLabel.h"
#include "ui/controls/FormText.h"
#include "ui/controls/RevealableSecureField.h"
#include "ui/controls/Theme.h"
#include "ui/controls/WarningLabel.h"
#include "ui/screens/StoreWait.h"

namespace keyloft {

namespace {
constexpr int sheetWidth = 420;

QVBoxLayout* labelledItem(QVBoxLayout* column, const QString& label) {
    auto* item = new QVBoxLayout;
    item->setSpacing(3);
    item->addWidget(new CaptionLabel(label));
    column->addLayout(item);
    return item;
}
} // namespace

NewDatabaseView::NewDatabaseView(VaultStore& store, QWidget* parent) : QWidget(parent), m_store(store) {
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
    m_name = new QLineEdit(QStringLiteral("MyPasswords"), this);
    m_name->setObjectName(QStringLiteral("databaseName"));
    m_name->setPlaceholderText(tr("My Passwords"));
    m_name->setAccessibleName(tr("Database name"));
    nameItem->addWidget(m_name);
    connect(m_name, &QLineEdit::textChanged, this, &NewDatabaseView::revalidate);

    QVBoxLayout* passwordItem = labelledItem(column, tr("Master password"));
    m_password = new RevealableSecureField(tr("Master password"), QString(), this);
    m_password->field()->setObjectName(QStringLiteral("newDatabasePassword"));
    passwordItem->addWidget(m_password);

    // Typed twice: a typo here would lock the user out of the new database for good.
    QVBoxLayout* repeatItem = labelledItem(column, tr("Repeat password"));
    m_repeat = new RevealableSecureField(tr("Repeat password"), QString(), this);
    m_repeat->field()->setObjectName(QStringLiteral("newDatabasePasswordRepeat"));
    repeatItem->addWidget(m_repeat);
    connect(m_password, &RevealableSecureField::isRevealedChanged, m_repeat, [this](bool revealed) {
        if (m_repeat->isRevealed() != revealed)
            m_repeat->setRevealed(revealed);
    });
    connect(m_repeat, &RevealableSecureField::isRevealedChanged, m_password, [this](bool revealed) {
        if (m_password->isRevealed() != revealed)
            m_password->setRevealed(revealed);
    });
    for (RevealableSecureField* field : {m_password, m_repeat})
        connect(field, &RevealableSecureField::textChanged, this, &NewDatabaseView::revalidate);

    QVBoxLayout* keyItem = labelledItem(column, tr("Key file (optional)"));
    auto* keyRow = new QHBoxLayout;
    keyRow->setSpacing(6);
    m_keyFileName = new ElidedLabel(this);
    m_keyFileName->setObjectName(QStringLiteral("keyFileName"));
    m_keyFileName->setFont(Theme::systemFont(11));
    keyRow->addWidget(m_keyFileName, 1);
    auto* choose = new QPushButton(tr("Choose…"), this);
    choose->setObjectName(QStringLiteral("chooseKeyFile"));
    choose->setAccessibleName(tr("Choose key file"));
    connect(choose, &QPushButton::clicked, this, &NewDatabaseView::chooseKey);
    keyRow->addWidget(choose);
    m_removeKey = new QPushButton(tr("Remove"), this);
    m_removeKey->setObjectName(QStringLiteral("removeKeyFile"));
    m_removeKey->setAccessibleName(tr("Remove key file"));
    connect(m_removeKey, &QPushButton::clicked, this, &NewDatabaseView::removeKey);
    keyRow->addWidget(m_removeKey);
    keyItem->addLayout(keyRow);

    m_warning = new WarningLabel(this);
    m_warning->setObjectName(QStringLiteral("validationError"));
    column->addWidget(m_warning);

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
    m_createButton = new QPushButton(tr("Create…"), this);
    m_createButton->setObjectName(QStringLiteral("createButton"));
    m_createButton->setDefault(true);
    connect(m_createButton, &QPushButton::clicked, this, &NewDatabaseView::create);
    buttons->addWidget(m_createButton);
    column->addLayout(buttons);

    setKeyFile(QUrl());
}

void NewDatabaseView::chooseKey() {
    const std::optional<QString> file = FileChooser::keyFile(this);
    // Cancelling clears an earlier choice as well.
    setKeyFile(file ? QUrl::fromLocalFile(*file) : QUrl());
}

void NewDatabaseView::removeKey() {
    setKeyFile(QUrl());
}

void NewDatabaseView::setKeyFile(const QUrl& url) {
    m_keyFileURL = url;
    const bool chosen = !url.isEmpty();
    m_keyFileName->setFullText(chosen ? QFileInfo(url.toLocalFile()).fileName() : tr("None"));
    Theme::setForeground(m_keyFileName, chosen ? Theme::Role::primary : Theme::Role::secondary);
    m_removeKey->setVisible(chosen);
    revalidate();
}

void NewDatabaseView::setValidationError(const QString& message) {
    m_validationError = message;
    m_warning->setText(message);
}

void NewDatabaseView::setCreating(bool creating) {
    m_isCreating = creating;
    m_createButton->setEnabled(!creating);
}

std::optional<QString> NewDatabaseView::problem() const {
    if (FormText::trimmedBlanks(m_name->text()).isEmpty())
        return tr("A database name is required.");
    if (m_password->text().isEmpty() && m_keyFileURL.isEmpty())
        return tr("Set a master password, a key file, or both.");
    if (m_password->text() != m_repeat->text())
        return tr("The passwords do not match.");
    return std::nullopt;
}

void NewDatabaseView::revalidate() {
    // A message on screen follows the form: gone once corrected, never shown before the first try.
    if (m_validationError.isEmpty())
        return;
    setValidationError(problem().value_or(QString()));
}

void NewDatabaseView::create() {
    if (m_isCreating)
        return;
    if (const auto message = problem()) {
        setValidationError(*message);
        return;
    }
    const QString name = FormText::trimmedBlanks(m_name->text());
    const QString password = m_password->text();
    const std::optional<QString> location = FileChooser::newDatabaseLocation(this, name + QStringLiteral(".kdbx"));
    if (!location)
        return;
    setCreating(true);
    m_store.createDatabase(QUrl::fromLocalFile(*location), name, password, m_keyFileURL);
    StoreWait::whenIdle(m_store, this, [this] {
        setCreating(false);
        const QString failure = m_store.errorMessage();
        if (failure.isEmpty()) {
            emit dismissed();
            return;
        }
        setValidationError(failure);
        m_store.setErrorMessage(QString());
    });
}

void NewDatabaseView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        emit dismissed();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        create();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace keyloft
