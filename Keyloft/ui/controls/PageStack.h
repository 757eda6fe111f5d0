#pragma once

#include <QPointer>
#include <QWidget>

namespace keyloft {

// A screen's own content with at most one page (a sheet or an alert) shown instead of it: the panel
// has no room for separate windows and must not lose its focus to one. The content keeps the panel's
// width; a page may be wider (the sheets), and the panel follows. When the page goes, the focus
// returns to where it was before.
class PageStack : public QWidget {
    Q_OBJECT

public:
    PageStack(QWidget* content, int contentWidth, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    // The page shown instead of the content, or null.
    QWidget* page() const { return page_; }

    // Shows `page` (taking ownership) in place of the content, or of the page shown before, and
    // gives it the focus. A page without a fixed width gets the content's.
    void present(QWidget* page);
    // Removes the page, if any, and shows the content again.
    void dismiss();

private:
    QWidget* content_;
    int contentWidth_;
    QPointer<QWidget> page_;
    QPointer<QWidget> returnFocus_;
};

} // namespace keyloft
