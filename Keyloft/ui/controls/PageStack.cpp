#include "ui/controls/PageStack.h"

#include <QApplication>
#include <QVBoxLayout>

namespace keyloft {

namespace {
void focusFirstControl(QWidget* page) {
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
    : QWidget(parent), m_content(content), m_contentWidth(contentWidth) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    content->setParent(this);
    content->setFixedWidth(contentWidth);
    layout->addWidget(content);
    setFocusProxy(content);
}

void PageStack::present(QWidget* page) {
    if (m_page) {
        m_page->hide();
        m_page->deleteLater();
    } else {
        QWidget* focus = QApplication::focusWidget();
        m_returnFocus = m_content->isAncestorOf(focus) ? focus : nullptr;
    }
    m_page = page;
    page->setParent(this);
    if (page->minimumWidth() != page->maximumWidth())
        page->setFixedWidth(m_contentWidth);
    layout()->addWidget(page);
    m_content->hide();
    page->show();
    setFocusProxy(page);
    // A page that placed the focus itself keeps it; otherwise its first control takes it.
    if (!page->isAncestorOf(page->focusWidget()) && !page->isAncestorOf(QApplication::focusWidget()))
        focusFirstControl(page);
}

void PageStack::dismiss() {
    if (!m_page)
        return;
    // Later: the page may be the sender of the signal that dismisses it.
    m_page->hide();
    m_page->deleteLater();
    m_page = nullptr;
    setFocusProxy(m_content);
    m_content->show();
    if (m_returnFocus && m_returnFocus->isVisible())
        m_returnFocus->setFocus();
    else
        m_content->setFocus();
    m_returnFocus = nullptr;
}

} // namespace keyloft
