/*
 * Keeps the full text apart from the text QLabel shows, and derives the shown text again whenever
 * the text, elide mode, width or font changes. A single line is cut by Qt's own elision; several
 * lines are cut by a binary search over how much of both ends fits. Size hints are computed from
 * the full text, so a cut never feeds back into the layout. Copying goes the other way: a
 * selection in the shown text is mapped back to the full text before it reaches the clipboard.
 */
#include "Keyloft/ui/controls/ElidedLabel.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>

namespace keyloft {

namespace {
// One character long, which selectedFullText relies on when it subtracts 1 from the shown length.
const QString ellipsis = QStringLiteral("…");
}

ElidedLabel::ElidedLabel(QWidget* parent, int maxLines) : QLabel(parent), maxLines_(std::max(1, maxLines))
{
    setTextFormat(Qt::PlainText);
    setWordWrap(maxLines_ > 1);
    // The ignored width lets a layout squeeze the label below its text width, which is what makes
    // eliding necessary.
    setSizePolicy(QSizePolicy::Ignored, maxLines_ > 1 ? QSizePolicy::Minimum : QSizePolicy::Fixed);
    if (maxLines_ > 1) {
        QSizePolicy policy = sizePolicy();
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    elideMode_ = mode;
    updateShownText();
}

void ElidedLabel::setFullText(const QString& text)
{
    fullText_ = text;
    setAccessibleName(text);
    updateShownText();
    // The hints depend on the full text, which can change while the shown text stays the same, so
    // the layout is told explicitly.
    updateGeometry();
}

// Measures the wrapped height in a rectangle too tall to matter. Breaking inside words as well
// lets a long path without spaces wrap.
int ElidedLabel::linesHeight(const QString& text, int width) const
{
    return fontMetrics()
        .boundingRect(QRect(0, 0, std::max(1, width), 100000), Qt::TextWordWrap | Qt::TextWrapAnywhere, text)
        .height();
}

QString ElidedLabel::elided(int width) const
{
    const QFontMetrics metrics = fontMetrics();
    if (maxLines_ == 1) return metrics.elidedText(fullText_, elideMode_, width);
    const int limit = metrics.lineSpacing() * maxLines_;
    if (linesHeight(fullText_, width) <= limit) return fullText_;
    // Keep as much of both ends as still fits in the allowed lines.
    int low = 0;
    // The same number of characters is kept at each end, so half the length is the upper bound.
    // For 200 characters high starts at 100 and the first try keeps 50 + 50.
    int high = static_cast<int>(fullText_.size()) / 2;
    while (low < high) {
        // Rounds up so that the search ends: with low 3 and high 4 it tries 4, while rounding down
        // would try 3 again and again.
        const int keep = (low + high + 1) / 2;
        const QString candidate = fullText_.left(keep) + ellipsis + fullText_.right(keep);
        if (linesHeight(candidate, width) <= limit)
            low = keep;
        else
            high = keep - 1;
    }
    return fullText_.left(low) + ellipsis + fullText_.right(low);
}

void ElidedLabel::updateShownText()
{
    // With no width to measure against, the full text is set; a later resize cuts it.
    const int width = contentsRect().width();
    setText(width > 0 ? elided(width) : fullText_);
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    const QMargins margins = contentsMargins();
    // Asks for at most 400 pixels plus margins and the height of one line; the height of wrapped
    // text comes from heightForWidth.
    return {std::min(metrics.horizontalAdvance(fullText_), 400) + margins.left() + margins.right(),
            metrics.height() + margins.top() + margins.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

int ElidedLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int inner = width - margins.left() - margins.right();
    // Grows with the wrapped text up to maxLines_ lines, the same limit that elided cuts to.
    return std::min(linesHeight(fullText_, inner), fontMetrics().lineSpacing() * maxLines_) + margins.top() +
           margins.bottom();
}

QString ElidedLabel::selectedFullText() const
{
    if (!hasSelectedText()) return {};
    const QString shown = text();
    if (shown == fullText_) return selectedText();
    // The shown text is the full text with one stretch replaced by "…"; a selection that touches
    // the ellipsis stands for the whole stretch it hides.
    qsizetype cut = 0;
    while (cut < shown.size() && cut < fullText_.size() && shown.at(cut) == fullText_.at(cut))
        ++cut;
    const qsizetype hidden = fullText_.size() - (shown.size() - 1);
    // Indexes after the ellipsis shift by what it hides, less its own character. For "abcdefghij"
    // shown as "ab…ij", cut is 2 and hidden is 10 - 4 = 6; selecting only "…" gives 2 to 3, which
    // maps to 2 to 8, "cdefgh".
    const auto toFull = [&](qsizetype index) { return index <= cut ? index : index + hidden - 1; };
    const qsizetype start = selectionStart();
    const qsizetype end = start + selectedText().size();
    return fullText_.mid(toFull(start), toFull(end) - toFull(start));
}

bool ElidedLabel::event(QEvent* event)
{
    if (textInteractionFlags() & Qt::TextSelectableByMouse) {
        // Accepting the override makes Qt deliver Copy here as a key press instead of triggering a
        // shortcut elsewhere.
        if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
            if (hasSelectedText()) QGuiApplication::clipboard()->setText(selectedFullText());
            return true;
        }
    }
    // QLabel goes first, because its handling of the mouse release is what fills the primary
    // selection replaced below.
    const bool handled = QLabel::event(event);
    if (event->type() == QEvent::MouseButtonRelease && text() != fullText_ && hasSelectedText()) {
        // What the mouse selected went to the primary selection as shown: put the full text there.
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection() && clipboard->ownsSelection())
            clipboard->setText(selectedFullText(), QClipboard::Selection);
    }
    return handled;
}

void ElidedLabel::contextMenuEvent(QContextMenuEvent* event)
{
    if (!(textInteractionFlags() & Qt::TextSelectableByMouse)) {
        QLabel::contextMenuEvent(event);
        return;
    }
    auto* menu = new QMenu(this);
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy =
        menu->addAction(tr("&Copy"), this, [this] { QGuiApplication::clipboard()->setText(selectedFullText()); });
    copy->setObjectName(QStringLiteral("edit-copy"));
    copy->setEnabled(hasSelectedText());
    QAction* all =
        menu->addAction(tr("Select All"), this, [this] { setSelection(0, static_cast<int>(text().size())); });
    all->setObjectName(QStringLiteral("select-all"));
    menu->popup(event->globalPos());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // Starts again from the full text, so a wider label regains characters that an earlier cut
    // removed.
    updateShownText();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // A new font changes the text's measurements, so the old cut may no longer fit.
    if (event->type() == QEvent::FontChange) updateShownText();
}

} // namespace keyloft
