#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace keyloft {

namespace SecureFieldText {
// Overwrites the text a line edit holds (and shows) in place, then empties it, without signals.
void wipe(QLineEdit* field);
} // namespace SecureFieldText

// A password field with an eye button that switches between masked and clear text. The text and
// the reveal flag belong to the screen showing it; the field only reflects and reports them.
class RevealableSecureField : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool isRevealed READ isRevealed WRITE setRevealed NOTIFY isRevealedChanged)

public:
    // `identifier` becomes the text field's object name ("" when absent).
    RevealableSecureField(const QString& title, const QString& identifier, QWidget* parent = nullptr);

    QString text() const;
    // Replaces the text; the old one is wiped first.
    void setText(const QString& text);
    // Wipes and empties the field (the field wipes itself when destroyed, too).
    void wipe();
    bool isRevealed() const { return isRevealed_; }
    void setRevealed(bool revealed);

    QLineEdit* field() const { return field_; }
    QToolButton* revealButton() const { return revealButton_; }

signals:
    void textChanged(const QString& text);
    void isRevealedChanged(bool revealed);
    // Return pressed in the field.
    void submitted();

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateRevealButton();

    QLineEdit* field_;
    QString title_;
    QToolButton* revealButton_;
    bool isRevealed_ = false;
};

} // namespace keyloft
