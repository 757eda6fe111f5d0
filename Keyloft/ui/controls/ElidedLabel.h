#pragma once

#include <QLabel>

namespace keyloft {

// A label that never widens its row: text that does not fit in `maxLines` lines is cut in the
// middle with "…". The full text stays available through fullText() and the tooltip-free accessible name.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr, int maxLines = 1);

    QString fullText() const { return m_fullText; }
    void setFullText(const QString& text);
    int maxLines() const { return m_maxLines; }
    // Where a single line is cut: in the middle (default) or at its end.
    void setElideMode(Qt::TextElideMode mode);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_maxLines > 1; }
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

    QString m_fullText;
    int m_maxLines;
    Qt::TextElideMode m_elideMode = Qt::ElideMiddle;
};

} // namespace keyloft
