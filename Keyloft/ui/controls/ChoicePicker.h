#pragma once

#include <utility>
#include <vector>

#include <QComboBox>

namespace keyloft {

// A picker over a fixed list of (text, value) choices, bound to an integer setting. A value that
// is none of the choices (an edited preference file) shows no item instead of a wrong one.
class ChoicePicker : public QComboBox {
    Q_OBJECT

public:
    ChoicePicker(const QString& accessibleName, std::vector<std::pair<QString, int>> choices,
                 QWidget* parent = nullptr);

    int value() const { return value_; }
    // Shows `value` without reporting it as chosen.
    void setValue(int value);

signals:
    // Another choice was picked (by the user or assistive technology, not by setValue).
    void valueChosen(int value);

private:
    std::vector<std::pair<QString, int>> choices_;
    int value_ = 0;
};

} // namespace keyloft
