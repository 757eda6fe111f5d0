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

    const QUrl& keyFileURL() const { return keyFileURL_; }
    bool isCreating() const { return isCreating_; }
    // Empty when no message is shown.
    QString validationError() const { return validationError_; }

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

    VaultStore& store_;
    QUrl keyFileURL_;
    QString validationError_;
    bool isCreating_ = false;

    QLineEdit* name_;
    RevealableSecureField* password_;
    RevealableSecureField* repeat_;
    ElidedLabel* keyFileName_;
    QPushButton* removeKey_;
    WarningLabel* warning_;
    QPushButton* createButton_;
};

} // namespace keyloft
