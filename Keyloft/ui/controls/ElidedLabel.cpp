#include "ui/controls/ElidedLabel.h"

#include <QEvent>
#include <QFontMetrics>

namespace keyloft {

namespace {
const QString ellipsis = QStringLiteral("…");
}

ElidedLabel::ElidedLabel(QWidget* parent, int maxLines) : QLabel(parent), m_maxLines(std::max(1, maxLines)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(m_maxLines > 1);
    setSizePolicy(QSizePolicy::Ignored, m_maxLines > 1 ? QSizePolicy::Minimum : QSizePolicy::Fixed);
    if (m_maxLines > 1) {
        QSizePolicy policy = sizePolicy();
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
    m_elideMode = mode;
    updateShownText();
}

void ElidedLabel::setFullText(const QString& text) {
    m_fullText = text;
    setAccessibleName(text);
    updateShownText();
    updateGeometry();
}

int ElidedLabel::linesHeight(const QString& text, int width) const {
    return fontMetrics().boundingRect(QRect(0, 0, std::max(1, width), 100000), Qt::TextWordWrap | Qt::TextWrapAnywhere,
                                      text).height();
}

QString ElidedLabel::elided(int width) const {
    const QFontMetrics metrics = fontMetrics();
    if (m_maxLines == 1)
        return metrics.elidedText(m_fullText, m_elideMode, width);
    const int limit = metrics.lineSpacing() * m_maxLines;
    if (linesHeight(m_fullText, width) <= limit)
        return m_fullText;
    // Keep as much of both ends as still fits in the allowed lines.
    int low = 0;
    int high = static_cast<int>(m_fullText.size()) / 2;
    while (low < high) {
        const int keep = (low + high + 1) / 2;
        const QString candidate = m_fullText.left(keep) + ellipsis + m_fullText.right(keep);
        if (linesHeight(candidate, width) <= limit)
            low = keep;
        else
            high = keep - 1;
    }
    return m_fullText.left(low) + ellipsis + m_fullText.right(low);
}

void ElidedLabel::updateShownText() {
    const int width = contentsRect().width();
    setText(width > 0 ? elided(width) : m_fullText);
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    const QMargins margins = contentsMargins();
    return {std::min(metrics.horizontalAdvance(m_fullText), 400) + margins.left() + margins.right(),
            metrics.height() + margins.top() + margins.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, fontMetrics().height()};
}

int ElidedLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const int inner = width - margins.left() - margins.right();
    return std::min(linesHeight(m_fullText, inner), fontMetrics().lineSpacing() * m_maxLines) + margins.top() +
           margins.bottom();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    updateShownText();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateShownText();
}

} // namespace keyloft
