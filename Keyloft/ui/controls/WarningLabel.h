#pragma once

#include <QWidget>

class QLabel;

namespace keyloft {

// A message in red with the warning triangle before it, wrapping onto as many lines as it needs.
// Hidden while its text is empty, so screens bind it straight to an optional message.
class WarningLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    explicit WarningLabel(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    // Without the triangle (the groups manager shows the bare text).
    void setSymbolVisible(bool visible);

private:
    QWidget* symbol_;
    QLabel* label_;
};

} // namespace keyloft
