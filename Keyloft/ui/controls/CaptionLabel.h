#pragma once

#include <QLabel>

namespace keyloft {

// The small label above a form control: 11 px, medium weight, secondary colour.
class CaptionLabel : public QLabel {
    Q_OBJECT

public:
    explicit CaptionLabel(const QString& text, QWidget* parent = nullptr);
};

} // namespace keyloft
