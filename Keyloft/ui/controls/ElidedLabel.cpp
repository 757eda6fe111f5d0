#include "ui/controls/ElidedLabel.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>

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

QString ElidedLabel::selectedFullText() const {
    if (!hasSelectedText())
        return {};
    const QString shown = text();
    if (shown == m_fullText)
        return selectedText();
    // The shown text is the full text with one stretch replaced by "…"; a selection that touches
    // the ellipsis stands for the whole stretch it hides.
    qsizetype cut = 0;
    while (cut < shown.size() && cut < m_fullText.size() && shown.at(cut) == m_fullText.at(cut))
        ++cut;
    const qsizetype hidden = m_fullText.size() - (shown.size() - 1);
    const auto toFull = [&](qsizetype index) { return index <= cut ? index : index + hidden - 1; };
    const qsizetype start = selectionStart();
    const qsizetype end = start + selectedText().size();
    return m_fullText.mid(toFull(start), toFull(end) - toFull(start));
}

bool ElidedLabel::event(QEvent* event) {
    if (textInteractionFlags() & Qt::TextSelectableByMouse) {
        if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
            if (hasSelectedText())
                QGuiApplication::clipboard()->setText(selectedFullText());
            return true;
        }
    }
    const bool handled = QLabel::event(event);
    if (event->type() == QEvent::MouseButtonRelease && text() != m_fullText && hasSelectedText()) {
        // What the mouse selected went to the primary selection as shown: put the full text there.
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection() && clipboard->ownsSelection())
            clipboard->setText(selectedFullText(), QClipboard::Selection);
    }
    return handled;
}

void ElidedLabel::contextMenuEvent(QContextMenuEvent* event) {
    if (!(textInteractionFlags() & Qt::TextSelectableByMouse)) {
        QLabel::contextMenuEvent(event);
        return;
    }
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy = menu->addAction(tr("&Copy"), this,
                                    [this] { QGuiApplication::clipboard()->setText(selectedFullText()); });
    copy->setObjectName(QStringLiteral("edit-copy"));
    copy->setEnabled(hasSelectedText());
    QAction* all = menu->addAction(tr("Select All"), this, [this] { setSelection(0, static_cast<int>(text().size())); });
    all->setObjectName(QStringLiteral("select-all"));
    menu->popup(event->globalPos());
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
