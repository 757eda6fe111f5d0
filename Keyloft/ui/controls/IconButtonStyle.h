#pragma once

#include <QProxyStyle>

class QToolButton;

namespace keyloft {

// The look of every small icon button of the panel: the label with 4 px of padding, a rounded
// hover background (primary colour at 12 %), half opacity while pressed, no menu arrow. Each button
// gets its own instance, which tracks whether the pointer is over that button.
class IconButtonStyle : public QProxyStyle {
    Q_OBJECT
    Q_PROPERTY(bool isHovered READ isHovered NOTIFY isHoveredChanged)

public:
    // Gives `button` its own style instance (owned by the button) and returns it.
    static IconButtonStyle* apply(QToolButton* button);
    // The style of `button` when apply() was used on it, else nullptr.
    static IconButtonStyle* of(const QToolButton* button);

    bool isHovered() const { return isHovered_; }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;

signals:
    void isHoveredChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit IconButtonStyle(QToolButton* button);
    void setHovered(bool hovered);

    QToolButton* button_;
    bool isHovered_ = false;
};

} // namespace keyloft
