#pragma once

#include <optional>

#include <QString>
#include <QUrl>
#include <QWidget>

class QLineEdit;
class QPushButton;

namespace keyloft {

class ElidedLabel;
class RevealableSecureField;
class VaultStore;
class WarningLabel;

// The sheet in which a new database is made: a name, a master password and an optional key file,
// then a place to save it; the store creates, saves, remembers and unlocks it. Closes by emitting
// dismissed() once the creation succeeded, or on Cancel.
class NewDatabaseView : public QWidget {
    Q_OBJECT

public:
    explicit NewDatabaseView(VaultStore& store, QWidget* parent = nullptr);

    const QUrl& keyFileURL() const { return m_keyFileURL; }
    bool isCreating() const { return m_isCreating; }
    // Empty when no message is shown.
    QString validationError() const { return m_validationError; }

    void chooseKey();
    void removeKey();
    void create();

signals:
    void dismissed();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setKeyFile(const QUrl& url);
    void setValidationError(const QString& message);
    void setCreating(bool creating);
    // What stops the form from being submitted, if anything.
    std::optional<QString> problem() const;
    void revalidate();

    VaultStore& m_store;
    QUrl m_keyFileURL;
    QString m_validationError;
    bool m_isCreating = false;

    QLineEdit* m_name;
    RevealableSecureField* m_password;
    RevealableSecureField* m_repeat;
    ElidedLabel* m_keyFileName;
    QPushButton* m_removeKey;
    WarningLabel* m_warning;
    QPushButton* m_createButton;
};

} // namespace keyloft
