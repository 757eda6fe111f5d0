#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QHBoxLayout;

namespace keyloft {

// An alert shown as a page inside the panel (the panel has no room for a separate dialog and must
// not lose its focus to one): a title, a message and a row of buttons.
class AlertPage : public QWidget {
    Q_OBJECT

public:
    enum class ButtonRole { normal, cancel, destructive };

    AlertPage(const QString& title, const QString& message, QWidget* parent = nullptr);

    QPushButton* addButton(const QString& text, ButtonRole role);
    QString title() const;
    QString message() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QLabel* title_;
    QLabel* message_;
    QHBoxLayout* buttons_;
    QPushButton* cancel_ = nullptr;
    QPushButton* first_ = nullptr;
};

} // namespace keyloft
