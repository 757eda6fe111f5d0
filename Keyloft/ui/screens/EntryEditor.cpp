#include "ui/screens/EntryEditor.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/PasswordGenerator.h"
#include "model/SecretText.h"
#include "model/VaultStore.h"
#include "ui/controls/CaptionLabel.h"
#include "ui/controls/Divider.h"
#include "ui/controls/FormText.h"
#include "ui/controls/GroupPicker.h"
#include "ui/controls/RevealableSecureField.h"
#include "ui/controls/SymbolButton.h"
#include "ui/controls/SymbolLabel.h"
#include "ui/controls/Theme.h"
#include "ui/controls/WarningLabel.h"
#include "ui/screens/OneTimeSecretField.h"

namespace keyloft {

namespace {
constexpr int sheetWidth = 420;
constexpr int generatedLength = 20;

// A custom field may not take these names (compared exactly).
bool isBuiltInFieldName(const QString& name) {
    static const QStringList names{QStringLiteral("Title"), QStringLiteral("UserName"), QStringLiteral("Password"),
                                   QStringLiteral("URL"), QStringLiteral("Notes")};
    return names.contains(name);
}

QVBoxLayout* labelledItem(QVBoxLayout* form, const QString& label, QWidget* control) {
    auto* item = new QVBoxLayout;
    item->setSpacing(3);
    auto* caption = new CaptionLabel(label);
    caption->setBuddy(control);
    item->addWidget(caption);
    item->addWidget(control);
    form->addLayout(item);
    return item;
}
} // namespace

EntryEditor::EntryEditor(VaultStore& store, kdbx::KDBXEntry entry, bool isNew, QWidget* parent)
    : QWidget(parent), m_store(store), m_entry(std::move(entry)), m_original(m_entry), m_isNew(isNew) {
    setObjectName(QStringLiteral("entryEditor"));
    setFixedWidth(sheetWidth);

    auto* sheet = new QVBoxLayout(this);
    sheet->setContentsMargins(0, 0, 0, 0);
    sheet->setSpacing(0);
    buildHeading(sheet);
    QVBoxLayout* form = buildScrollingForm(sheet);
    buildTextFields(form);
    buildGroupAndNotes(form);
    buildSecretAndCustomFields(form);
    buildAttachmentsNotice(form);
    m_warning = new WarningLabel(form->parentWidget());
    m_warning->setObjectName(QStringLiteral("validationError"));
    form->addWidget(m_warning);
    rebuildCustomFields();
    buildButtons(sheet);
}

void EntryEditor::buildHeading(QVBoxLayout* sheet) {
    auto* heading = new QLabel(m_isNew ? tr("New Entry") : tr("Edit Entry"), this);
    heading->setObjectName(QStringLiteral("entryEditorHeading"));
    heading->setFont(Theme::headline());
    heading->setContentsMargins(16, 14, 16, 10);
    sheet->addWidget(heading);
}

QVBoxLayout* EntryEditor::buildScrollingForm(QVBoxLayout* sheet) {
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setMinimumHeight(370);
    scroll->setMaximumHeight(420);
    auto* formWidget = new QWidget(scroll);
    auto* form = new QVBoxLayout(formWidget);
    form->setContentsMargins(16, 0, 16, 0);
    form->setSpacing(10);
    form->setAlignment(Qt::AlignTop);
    scroll->setWidget(formWidget);
    sheet->addWidget(scroll);
    return form;
}

void EntryEditor::buildTextFields(QVBoxLayout* form) {
    QWidget* formWidget = form->parentWidget();
    m_title = addTextField(form, tr("Title"), tr("Title"));
    m_title->setObjectName(QStringLiteral("entryTitle"));
    m_title->setText(QString::fromStdString(m_entry.title));
    connect(m_title, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_entry.title = text.toStdString();
        // The message goes as soon as it no longer holds.
        if (m_validationError == tr("A title is required.") && !FormText::trimmedBlanks(text).isEmpty())
            setValidationError(QString());
    });

    m_username = addTextField(form, tr("Username"), tr("Username"));
    m_username->setObjectName(QStringLiteral("entryUsername"));
    m_username->setText(QString::fromStdString(m_entry.username));
    connect(m_username, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_entry.username = text.toStdString(); });

    auto* passwordRow = new QWidget(formWidget);
    auto* passwordLayout = new QHBoxLayout(passwordRow);
    passwordLayout->setContentsMargins(0, 0, 0, 0);
    passwordLayout->setSpacing(6);
    m_password = new RevealableSecureField(tr("Password"), QString(), passwordRow);
    m_password->field()->setObjectName(QStringLiteral("entryPassword"));
    {
        QString shown = SecretText::plain(m_entry.password);
        m_password->setText(shown);
    }
    connect(m_password, &RevealableSecureField::textChanged, this,
            [this](const QString& text) { m_entry.password = SecretText::secure(text); });
    passwordLayout->addWidget(m_password, 1);
    auto* generate = new SymbolButton(QStringLiteral("wand.and.stars"), 12, Theme::Role::secondary, passwordRow);
    generate->setObjectName(QStringLiteral("generatePassword"));
    generate->setLabel(tr("Generate a strong password"), tr("Generate a strong password"));
    connect(generate, &QToolButton::clicked, this, &EntryEditor::generatePassword);
    passwordLayout->addWidget(generate);
    labelledItem(form, tr("Password"), passwordRow);
    m_password->field()->setAccessibleName(tr("Password"));

    m_url = addTextField(form, tr("URL"), QStringLiteral("https://example.com"));
    m_url->setObjectName(QStringLiteral("entryURL"));
    m_url->setText(QString::fromStdString(m_entry.url));
    connect(m_url, &QLineEdit::textChanged, this, [this](const QString& text) { m_entry.url = text.toStdString(); });
}

void EntryEditor::buildGroupAndNotes(QVBoxLayout* form) {
    QWidget* formWidget = form->parentWidget();
    m_group = new GroupPicker(tr("Ungrouped"), formWidget);
    m_group->setObjectName(QStringLiteral("entryGroup"));
    m_group->setAccessibleName(tr("Group"));
    m_group->setPath(m_entry.groupPath.names());
    fillGroupPicker();
    connect(m_group, &GroupPicker::pathChosen, this,
            [this](const std::vector<std::string>& path) { m_entry.groupPath = path; });
    connect(&m_store, &VaultStore::groupsChanged, this, &EntryEditor::fillGroupPicker);
    labelledItem(form, tr("Group"), m_group);

    m_notes = new QPlainTextEdit(formWidget);
    m_notes->setObjectName(QStringLiteral("entryNotes"));
    m_notes->setAccessibleName(tr("Notes"));
    m_notes->setTabChangesFocus(true);
    m_notes->setFixedHeight(60);
    m_notes->setFrameShape(QFrame::NoFrame);
    {
        QColor stroke = Theme::color(Theme::Role::secondary, palette());
        stroke.setAlphaF(0.3f);
        m_notes->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 5px; }")
                                   .arg(stroke.name(QColor::HexArgb)));
    }
    m_notes->setPlainText(QString::fromStdString(m_entry.notes));
    connect(m_notes, &QPlainTextEdit::textChanged, this,
            [this] { m_entry.notes = m_notes->toPlainText().toStdString(); });
    labelledItem(form, tr("Notes"), m_notes);
}

void EntryEditor::buildSecretAndCustomFields(QVBoxLayout* form) {
    QWidget* formWidget = form->parentWidget();
    m_oneTimeSecret = new OneTimeSecretField(m_entry.customFields, m_entry.title, formWidget);
    labelledItem(form, tr("One-time password (TOTP)"), m_oneTimeSecret);

    m_customHeading = new QLabel(tr("Custom Fields"), formWidget);
    m_customHeading->setObjectName(QStringLiteral("customFieldsHeading"));
    m_customHeading->setFont(Theme::systemFont(11, QFont::DemiBold));
    m_customHeading->setContentsMargins(0, 4, 0, 0);
    Theme::setForeground(m_customHeading, Theme::Role::secondary);
    form->addWidget(m_customHeading);
    m_customRows = new QWidget(formWidget);
    auto* rowsLayout = new QVBoxLayout(m_customRows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(10);
    form->addWidget(m_customRows);

    auto* addRow = new QHBoxLayout;
    addRow->setSpacing(6);
    m_newFieldKey = new QLineEdit(formWidget);
    m_newFieldKey->setObjectName(QStringLiteral("newFieldKey"));
    m_newFieldKey->setPlaceholderText(tr("Add a custom field"));
    m_newFieldKey->setAccessibleName(tr("Add a custom field"));
    addRow->addWidget(m_newFieldKey, 1);
    m_addField = new QPushButton(tr("Add Field"), formWidget);
    m_addField->setObjectName(QStringLiteral("addField"));
    m_addField->setEnabled(false);
    addRow->addWidget(m_addField);
    form->addLayout(addRow);
    connect(m_newFieldKey, &QLineEdit::textChanged, this,
            [this](const QString& text) {
                m_addField->setEnabled(!FormText::trimmedBlanks(text).isEmpty());
                // A message about the previous name no longer holds.
                if (!m_validationError.isEmpty() && m_validationError != tr("A title is required."))
                    setValidationError(QString());
            });
    connect(m_addField, &QPushButton::clicked, this, &EntryEditor::addField);
    // Return in the add box adds the field instead of saving the entry.
    m_newFieldKey->installEventFilter(this);
}

void EntryEditor::buildAttachmentsNotice(QVBoxLayout* form) {
    QWidget* formWidget = form->parentWidget();
    if (!m_entry.attachmentNames.empty()) {
        m_attachments = new QWidget(formWidget);
        m_attachments->setObjectName(QStringLiteral("attachmentsNotice"));
        auto* notice = new QHBoxLayout(m_attachments);
        notice->setContentsMargins(0, 0, 0, 0);
        notice->setSpacing(6);
        notice->addWidget(new SymbolLabel(QStringLiteral("paperclip"), 12, Theme::Role::secondary, m_attachments));
        auto* text = new QLabel(tr("%1 attachment(s) will be kept unchanged").arg(m_entry.attachmentNames.size()),
                                m_attachments);
        Theme::setForeground(text, Theme::Role::secondary);
        notice->addWidget(text, 1);
        m_attachments->setAccessibleName(text->text());
        form->addWidget(m_attachments);
    }
}

void EntryEditor::buildButtons(QVBoxLayout* sheet) {
    auto* divider = new Divider(this);
    sheet->addSpacing(8);
    sheet->addWidget(divider);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 12, 16, 12);
    auto* cancelButton = new QPushButton(tr("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(cancelButton, &QPushButton::clicked, this, &EntryEditor::cancel);
    buttons->addWidget(cancelButton);
    buttons->addStretch(1);
    auto* saveButton = new QPushButton(m_isNew ? tr("Add") : tr("Save"), this);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    saveButton->setDefault(true);
    connect(saveButton, &QPushButton::clicked, this, &EntryEditor::save);
    buttons->addWidget(saveButton);
    sheet->addLayout(buttons);
}

EntryEditor::~EntryEditor() {
    // Custom values may be protected ones; the password field wipes itself.
    for (QLineEdit* field : m_customRows->findChildren<QLineEdit*>())
        SecureFieldText::wipe(field);
}

QLineEdit* EntryEditor::addTextField(QVBoxLayout* form, const QString& label, const QString& placeholder) {
    auto* field = new QLineEdit(form->parentWidget());
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(label);
    labelledItem(form, label, field);
    return field;
}

void EntryEditor::fillGroupPicker() {
    m_group->setGroups(m_store.groups());
}

void EntryEditor::rebuildCustomFields() {
    // Rows are rebuilt only when a field is added or removed, never while a value is typed.
    auto* layout = static_cast<QVBoxLayout*>(m_customRows->layout());
    for (QLineEdit* field : m_customRows->findChildren<QLineEdit*>())
        SecureFieldText::wipe(field);
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& field : m_entry.customFields) {
        // The one-time password has its own control.
        if (OneTimePassword::isOwnField(field.first))
            continue;
        // A plain variable: the lambdas below capture it, which clang 14 cannot do with a structured binding.
        const std::string key = field.first;
        const auto& value = field.second;
        const QString name = QString::fromStdString(key);
        auto* row = new QWidget(m_customRows);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(6);
        auto* nameLabel = new QLabel(name, row);
        nameLabel->setFont(Theme::systemFont(11));
        nameLabel->setFixedWidth(90);
        nameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        nameLabel->setToolTip(name);
        rowLayout->addWidget(nameLabel);
        auto* valueField = new QLineEdit(SecretText::plain(value), row);
        valueField->setObjectName(QStringLiteral("customField:") + name);
        valueField->setPlaceholderText(name);
        valueField->setAccessibleName(name);
        nameLabel->setBuddy(valueField);
        connect(valueField, &QLineEdit::textChanged, this,
                [this, key](const QString& text) { m_entry.customFields[key] = SecretText::secure(text); });
        rowLayout->addWidget(valueField, 1);
        auto* remove = new SymbolButton(QStringLiteral("minus.circle"), 12, Theme::Role::red, row);
        remove->setLabel(tr("Remove field %1").arg(name), tr("Remove field %1").arg(name));
        connect(remove, &QToolButton::clicked, this, [this, key] {
            m_entry.customFields.erase(key);
            // Removing from inside the row's own button: rebuild after this click has returned.
            QMetaObject::invokeMethod(this, &EntryEditor::rebuildCustomFields, Qt::QueuedConnection);
        });
        rowLayout->addWidget(remove);
        layout->addWidget(row);
    }
    m_customHeading->setVisible(layout->count() > 0);
    m_customRows->setVisible(layout->count() > 0);
}

void EntryEditor::setValidationError(const QString& message) {
    m_validationError = message;
    m_warning->setText(message);
}

void EntryEditor::generatePassword() {
    const std::string generated = PasswordGenerator::generatePassword(generatedLength);
    m_password->setText(QString::fromStdString(generated));
    m_password->setRevealed(true);
}

void EntryEditor::addField() {
    const QString name = FormText::trimmedBlanks(m_newFieldKey->text());
    if (name.isEmpty())
        return;
    const std::string key = name.toStdString();
    if (m_entry.customFields.contains(key)) {
        setValidationError(tr("A field named '%1' already exists.").arg(name));
        return;
    }
    if (isBuiltInFieldName(name)) {
        setValidationError(tr("'%1' is a built-in field name.").arg(name));
        return;
    }
    m_entry.customFields.emplace(key, kdbx::SecureString());
    m_newFieldKey->clear();
    setValidationError(QString());
    rebuildCustomFields();
}

void EntryEditor::cancel() {
    emit dismissed();
}

void EntryEditor::save() {
    const QString title = FormText::trimmedBlanks(m_title->text());
    if (title.isEmpty()) {
        setValidationError(tr("A title is required."));
        return;
    }
    m_entry.title = title.toStdString();
    if (!m_oneTimeSecret->apply(m_entry.customFields, m_entry.title)) {
        setValidationError(tr("Invalid one-time password secret"));
        return;
    }
    if (m_isNew)
        m_store.addEntry(m_entry);
    else
        m_store.updateEntry(m_entry, m_original);
    emit dismissed();
}

void EntryEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_title->setFocus(Qt::OtherFocusReason);
}

bool EntryEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_newFieldKey && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            addField();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void EntryEditor::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        cancel();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Line edits pass Return on to the sheet: it is the default action.
        save();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace keyloft
