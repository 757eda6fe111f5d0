#pragma once

#include <QWidget>

namespace keyloft {

// A one-pixel horizontal separator line in a faint text colour.
class Divider : public QWidget {
    Q_OBJECT

public:
    explicit Divider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace keyloft
