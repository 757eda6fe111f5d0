#pragma once

#include <QLabel>

namespace keyloft {

// A label that never widens its row: text that does not fit in `maxLines` lines is cut in the
// middle with "…". The full text stays available through fullText() and the tooltip-free accessible name.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr, int maxLines = 1);

    QString fullText() const { return fullText_; }
    void setFullText(const QString& text);
    int maxLines() const { return maxLines_; }
    // Where a single line is cut: in the middle (default) or at its end.
    void setElideMode(Qt::TextElideMode mode);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maxLines_ > 1; }
    int heightForWidth(int width) const override;
    // The part of the full text that the selection in the shown text stands for (a selected "…"
    // stands for everything it hides); what Copy copies.
    QString selectedFullText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QString elided(int width) const;
    int linesHeight(const QString& text, int width) const;
    void updateShownText();

    QString fullText_;
    int maxLines_;
    Qt::TextElideMode elideMode_ = Qt::ElideMiddle;
};

} // namespace keyloft
