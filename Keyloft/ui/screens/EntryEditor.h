#pragma once

#include <QWidget>

#include "document/KDBXEntry.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace keyloft {

class GroupPicker;
class OneTimeSecretField;
class RevealableSecureField;
class VaultStore;
class WarningLabel;

// The sheet in which an entry is created or edited. It edits a working copy; nothing reaches the
// database until Add/Save, which hands the whole entry (attachments, history and every field the
// sheet does not show travel with it untouched) to the store. It closes by emitting dismissed().
class EntryEditor : public QWidget {
    Q_OBJECT

public:
    EntryEditor(VaultStore& store, kdbx::KDBXEntry entry, bool isNew, QWidget* parent = nullptr);
    ~EntryEditor() override;

    const kdbx::KDBXEntry& entry() const { return m_entry; }
    bool isNew() const { return m_isNew; }
    // Empty when no message is shown.
    QString validationError() const { return m_validationError; }

    void generatePassword();
    void addField();
    void cancel();
    void save();

signals:
    // The sheet wants to close (after Cancel, or after handing the entry to the store).
    void dismissed();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The sheet, top to bottom.
    void buildHeading(QVBoxLayout* sheet);
    QVBoxLayout* buildScrollingForm(QVBoxLayout* sheet);
    void buildTextFields(QVBoxLayout* form);
    void buildGroupAndNotes(QVBoxLayout* form);
    void buildSecretAndCustomFields(QVBoxLayout* form);
    void buildAttachmentsNotice(QVBoxLayout* form);
    void buildButtons(QVBoxLayout* sheet);
    QLineEdit* addTextField(QVBoxLayout* form, const QString& label, const QString& placeholder);
    void fillGroupPicker();
    void rebuildCustomFields();
    void setValidationError(const QString& message);

    VaultStore& m_store;
    kdbx::KDBXEntry m_entry;
    // As it was when the editor opened: a save applies only what the user changed since.
    const kdbx::KDBXEntry m_original;
    const bool m_isNew;
    QString m_validationError;

    QLineEdit* m_title = nullptr;
    QLineEdit* m_username = nullptr;
    RevealableSecureField* m_password = nullptr;
    QLineEdit* m_url = nullptr;
    GroupPicker* m_group = nullptr;
    QPlainTextEdit* m_notes = nullptr;
    OneTimeSecretField* m_oneTimeSecret = nullptr;
    QLabel* m_customHeading = nullptr;
    QWidget* m_customRows = nullptr;
    QLineEdit* m_newFieldKey = nullptr;
    QPushButton* m_addField = nullptr;
    QWidget* m_attachments = nullptr;
    WarningLabel* m_warning = nullptr;
};

} // namespace keyloft
