/*
 * Lays out entries and section headers by computed offsets and keeps widgets just for the items
 * that reach into the viewport, plus the expanded row. A change of items, expanded entry, size or
 * font goes through measure(), which turns item heights into offsets_, sets the scroll range and
 * calls place(); scrolling calls place() alone. place() reuses, builds and deletes widgets, with
 * live_ recording those that exist under the key from keyOf(). offsets_ must match items_ before
 * place() runs, because it indexes both together.
 */
#include "Keyloft/ui/screens/EntryListView.h"

#include <QEvent>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "Keyloft/ui/controls/SymbolLabel.h"
#include "Keyloft/ui/controls/Theme.h"
#include "Keyloft/ui/screens/EntryRow.h"
#include "Keyloft/ui/screens/GroupHeader.h"

namespace keyloft {

namespace {
int heightAt(QWidget* widget, int width)
{
    // Wrapped text gets taller as the widget gets narrower, so such a widget is asked for its
    // height at this width.
    return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
}
} // namespace

EntryListView::EntryListView(VaultStore& store, QWidget* parent) : QAbstractScrollArea(parent), store_(store)
{
    setObjectName(QStringLiteral("entryList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);

    // A child of the viewport that no layout manages: place() sets its geometry, as it does for
    // the rows.
    placeholder_ = new QWidget(viewport());
    placeholder_->setObjectName(QStringLiteral("emptyList"));
    auto* column = new QVBoxLayout(placeholder_);
    column->setContentsMargins(0, 30, 0, 30);
    column->setSpacing(6);
    placeholderSymbol_ = new SymbolLabel(QStringLiteral("tray"), 22, Theme::Role::secondary, placeholder_);
    column->addWidget(placeholderSymbol_, 0, Qt::AlignHCenter);
    placeholderText_ = new QLabel(placeholder_);
    placeholderText_->setObjectName(QStringLiteral("emptyListText"));
    placeholderText_->setTextFormat(Qt::PlainText);
    placeholderText_->setFont(Theme::callout());
    placeholderText_->setAlignment(Qt::AlignHCenter);
    placeholderText_->setWordWrap(true);
    Theme::setForeground(placeholderText_, Theme::Role::secondary);
    column->addWidget(placeholderText_);
    placeholder_->hide();
}

void EntryListView::setPlaceholder(const QString& symbol, const QString& text)
{
    placeholderSymbol_->setSymbol(symbol);
    placeholderText_->setText(text);
    // The placeholder's height counts as content height just while the list is empty.
    if (items_.empty()) measure();
}

void EntryListView::setItems(std::vector<Item> items)
{
    items_ = std::move(items);
    measure();
}

void EntryListView::setExpandedEntry(const std::optional<kdbx::KDBXUUID>& id)
{
    expanded_ = id;
    // Rows already built are switched here, and later ones get their state in makeRow(). This
    // comes before measure(), which takes the expanded row's height from its widget.
    for (QWidget* widget : std::as_const(live_))
        if (auto* row = qobject_cast<EntryRow*>(widget)) row->setExpanded(id && row->entry().id == *id);
    measure();
}

int EntryListView::rowWidth() const
{
    const int width = viewport()->width();
    // Before the viewport has a width, heights are measured at the panel's width instead of at 0.
    return width > 0 ? width : Theme::panelWidth;
}

QByteArray EntryListView::keyOf(const Item& item)
{
    // The zero byte keeps section and name apart: section "a" with name "bc" and section "ab" with
    // name "c" get different keys.
    if (!item.entry) return QByteArrayLiteral("h:") + item.section.toUtf8() + '\0' + item.header.toUtf8();
    const auto& bytes = item.entry->id.bytes;
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

EntryRow* EntryListView::makeRow(const kdbx::KDBXEntry& entry)
{
    auto* row = new EntryRow(entry, store_, viewport());
    row->setExpanded(expanded_ && entry.id == *expanded_);
    // The lambdas capture the row, not the entry, so the signals carry what the row holds when
    // they fire, even after a setEntry().
    connect(row, &EntryRow::toggled, this, [this, row] { emit toggleRequested(row->entry()); });
    connect(row, &EntryRow::editRequested, this, [this, row] { emit editRequested(row->entry()); });
    connect(row, &EntryRow::deleteRequested, this, [this, row] { emit deleteRequested(row->entry()); });
    return row;
}

int EntryListView::collapsedHeight(bool withUsername)
{
    // A collapsed row either shows a user name line or does not, so two cached heights serve the
    // whole list. Each is taken from a sample row that is never shown.
    int& height = collapsed_[withUsername ? 1 : 0];
    if (height == 0) {
        kdbx::KDBXEntry sample;
        sample.title = "Sample";
        if (withUsername) sample.username = "sample";
        EntryRow probe(sample, store_);
        height = heightAt(&probe, rowWidth());
    }
    return height;
}

int EntryListView::headerHeight()
{
    if (header_ == 0) {
        GroupHeader probe(QStringLiteral("Sample"));
        header_ = probe.sizeHint().height();
    }
    return header_;
}

int EntryListView::itemHeight(std::size_t index)
{
    const Item& item = items_[index];
    if (!item.entry) return headerHeight();
    if (expanded_ && item.entry->id == *expanded_) {
        // The one expanded row is measured from its widget, built now if it is out of view.
        auto found = live_.constFind(keyOf(item));
        EntryRow* row = found != live_.constEnd() ? qobject_cast<EntryRow*>(*found) : nullptr;
        if (!row) {
            row = makeRow(*item.entry);
            row->hide();
            // Recording the hidden row in live_ lets place() find it by its key, to show it or
            // keep it, and makes live_ responsible for its later deletion.
            live_.insert(keyOf(item), row);
        } else {
            // The kept row may still show the entry's previous content, which could have another
            // height.
            row->setEntry(*item.entry);
        }
        return heightAt(row, rowWidth());
    }
    return collapsedHeight(!item.entry->username.empty());
}

void EntryListView::measure()
{
    // Item i spans offsets_[i] to offsets_[i + 1]. Heights of 20, 40 and 40 give the offsets 0,
    // 20, 60 and 100.
    offsets_.resize(items_.size() + 1);
    int top = 0;
    for (std::size_t index = 0; index < items_.size(); ++index) {
        offsets_[index] = top;
        top += itemHeight(index);
    }
    offsets_[items_.size()] = top;
    if (items_.empty()) {
        placeholder_->show();
        top = heightAt(placeholder_, rowWidth());
    } else {
        placeholder_->hide();
    }
    const bool changed = top != contentHeight_;
    contentHeight_ = top;
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // Shrinking the range can move the scroll value and so call place() at once; offsets_ and
    // contentHeight_ are therefore complete by now.
    bar->setRange(0, std::max(0, contentHeight_ - viewport()->height()));
    place();
    // Emitted after place(), so a receiver finds the rows in position. If it resizes the view in
    // response, measure() runs again and an unchanged height ends the exchange.
    if (changed) emit contentHeightChanged(contentHeight_);
}

QWidget* EntryListView::widgetFor(std::size_t index, QHash<QByteArray, QWidget*>& previous)
{
    const Item& item = items_[index];
    const QByteArray key = keyOf(item);
    // Taking the widget out of previous marks it as used; what remains there afterwards is no
    // longer in view. A header needs no refresh, since its name is part of its key.
    if (QWidget* widget = previous.take(key)) {
        if (auto* row = qobject_cast<EntryRow*>(widget)) row->setEntry(*item.entry);
        return widget;
    }
    if (!item.entry) return new GroupHeader(item.header, viewport());
    return makeRow(*item.entry);
}

void EntryListView::place()
{
    const int width = rowWidth();
    const int scroll = verticalScrollBar()->value();
    if (items_.empty()) {
        placeholder_->setGeometry(0, -scroll, width, contentHeight_);
    }
    QHash<QByteArray, QWidget*> previous = std::exchange(live_, {});
    const int viewTop = scroll;
    // At least one pixel counts as visible, so a viewport without height still builds the first
    // item.
    const int viewBottom = scroll + std::max(viewport()->height(), 1);
    // Finds the first item starting below viewTop; the one before it contains viewTop. With
    // offsets 0, 20, 60 and 100 and a scroll of 30, the search stops at 60, so placing starts with
    // the item at 20. The end offset is left out of the search because it belongs to no item.
    auto first = std::upper_bound(offsets_.begin(), offsets_.end() - 1, viewTop);
    std::size_t index = first == offsets_.begin() ? 0 : static_cast<std::size_t>(first - offsets_.begin() - 1);
    for (; index < items_.size() && offsets_[index] < viewBottom; ++index) {
        QWidget* widget = widgetFor(index, previous);
        widget->setGeometry(0, offsets_[index] - scroll, width, offsets_[index + 1] - offsets_[index]);
        widget->show();
        live_.insert(keyOf(items_[index]), widget);
    }
    // The expanded row stays built while it is out of view, so its height stays known.
    if (expanded_) {
        for (auto it = previous.begin(); it != previous.end(); ++it) {
            auto* row = qobject_cast<EntryRow*>(*it);
            // Matching the id against expanded_ lets a row that has since been collapsed fall
            // through to the deletion below.
            if (row && row->entry().id == *expanded_) {
                row->hide();
                live_.insert(it.key(), row);
                previous.erase(it);
                break;
            }
        }
    }
    for (QWidget* widget : std::as_const(previous))
        delete widget;
    emit rowsPlaced();

    // The header of the section at the top stays pinned until the next header pushes it up.
    const bool sectioned = !items_.empty() && !items_.front().entry;
    if (!sectioned) {
        if (pinned_) pinned_->hide();
        return;
    }
    std::size_t top = static_cast<std::size_t>(std::upper_bound(offsets_.begin(), offsets_.end() - 1, viewTop) -
                                               offsets_.begin() - 1);
    std::size_t section = top;
    // Stops at item 0 at the latest, which is a header whenever the list is sectioned.
    while (items_[section].entry)
        --section;
    std::size_t next = top + 1;
    while (next < items_.size() && items_[next].entry)
        ++next;
    if (!pinned_) {
        pinned_ = new GroupHeader(items_[section].header, viewport());
        pinned_->setObjectName(QStringLiteral("pinnedGroupHeader"));
    }
    pinned_->setName(items_[section].header);
    const int height = headerHeight();
    int y = 0;
    // With a header 24 high, a scroll of 100 and the next header at 110, y is 110 - 100 - 24 =
    // -14, so the two headers touch. While the next one is further down, min() holds y at 0.
    if (next < items_.size()) y = std::min(0, offsets_[next] - scroll - height);
    pinned_->setGeometry(0, y, width, height);
    pinned_->show();
    // Rows built during scrolling are newer children of the viewport and would otherwise cover the
    // header.
    pinned_->raise();
}

EntryRow* EntryListView::rowFor(const kdbx::KDBXUUID& id) const
{
    for (QWidget* widget : live_)
        if (auto* row = qobject_cast<EntryRow*>(widget); row && row->isVisible() && row->entry().id == id) return row;
    return nullptr;
}

std::vector<EntryRow*> EntryListView::rows() const
{
    std::vector<EntryRow*> rows;
    // isHidden() leaves out the expanded row kept out of view, yet still counts rows whose window
    // has not been shown; isVisible() in rowFor() does not.
    for (QWidget* widget : live_)
        if (auto* row = qobject_cast<EntryRow*>(widget); row && !row->isHidden()) rows.push_back(row);
    // live_ is a hash without a useful order, so the rows are sorted by position.
    std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return rows;
}

std::vector<GroupHeader*> EntryListView::headers() const
{
    std::vector<GroupHeader*> headers;
    for (QWidget* widget : live_)
        if (auto* header = qobject_cast<GroupHeader*>(widget)) headers.push_back(header);
    std::sort(headers.begin(), headers.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return headers;
}

void EntryListView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new width can change the height of the expanded row or the placeholder, and a new height
    // changes the scroll range.
    measure();
}

void EntryListView::scrollContentsBy(int, int)
{
    // The deltas are not needed: place() works from the scroll bar's absolute value.
    place();
}

bool EntryListView::event(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // The cached heights were taken with the old font or style; 0 makes the next measure()
        // take them again.
        collapsed_[0] = collapsed_[1] = 0;
        header_ = 0;
        measure();
    }
    return QAbstractScrollArea::event(event);
}

} // namespace keyloft
