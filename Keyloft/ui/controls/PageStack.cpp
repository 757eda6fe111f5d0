/*
 * Swaps a screen's content for one page at a time and moves the focus along. present() remembers
 * the focused widget of the content, hides the content and shows the page; dismiss() undoes this.
 * Pages are hidden at once but deleted later, from the event loop.
 */
#include "Keyloft/ui/controls/PageStack.h"

#include <QApplication>
#include <QVBoxLayout>

namespace keyloft {

namespace {
void focusFirstControl(QWidget* page)
{
    // The focus chain is circular, so the walk ends at the page itself or at the first widget
    // outside it.
    for (QWidget* widget = page->nextInFocusChain(); widget != page && page->isAncestorOf(widget);
         widget = widget->nextInFocusChain()) {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(page) && widget->isEnabled()) {
            widget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    page->setFocus();
}
} // namespace

PageStack::PageStack(QWidget* content, int contentWidth, QWidget* parent)
    : QWidget(parent), content_(content), contentWidth_(contentWidth)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    content->setParent(this);
    content->setFixedWidth(contentWidth);
    layout->addWidget(content);
    setFocusProxy(content);
}

void PageStack::present(QWidget* page)
{
    // Replacing a page leaves returnFocus_ alone, so it still names the content's widget.
    if (page_) {
        page_->hide();
        page_->deleteLater();
    } else {
        QWidget* focus = QApplication::focusWidget();
        returnFocus_ = content_->isAncestorOf(focus) ? focus : nullptr;
    }
    page_ = page;
    page->setParent(this);
    // Equal limits mean the page has a fixed width, which is kept.
    if (page->minimumWidth() != page->maximumWidth()) page->setFixedWidth(contentWidth_);
    layout()->addWidget(page);
    content_->hide();
    page->show();
    setFocusProxy(page);
    // A page that placed the focus itself keeps it; otherwise its first control takes it.
    if (!page->isAncestorOf(page->focusWidget()) && !page->isAncestorOf(QApplication::focusWidget()))
        focusFirstControl(page);
}

void PageStack::dismiss()
{
    if (!page_) return;
    // Later: the page may be the sender of the signal that dismisses it.
    page_->hide();
    page_->deleteLater();
    page_ = nullptr;
    setFocusProxy(content_);
    content_->show();
    // isVisible() is true only when the ancestors are shown too, so this test has to follow
    // content_->show().
    if (returnFocus_ && returnFocus_->isVisible())
        returnFocus_->setFocus();
    else
        content_->setFocus();
    returnFocus_ = nullptr;
}

} // namespace keyloft
