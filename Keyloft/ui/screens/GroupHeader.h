#pragma once

#include <QWidget>

class QLabel;

namespace keyloft {

// The header of one group's section in the entry list: the name in small capitals over a
// slightly see-through background, so rows scrolling under a pinned header show through.
class GroupHeader : public QWidget {
    Q_OBJECT

public:
    explicit GroupHeader(const QString& name, QWidget* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    QLabel* label_;
};

} // namespace keyloft
