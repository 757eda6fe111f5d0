#include "ui/screens/EntryListView.h"

#include <QEvent>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/controls/SymbolLabel.h"
#include "ui/controls/Theme.h"
#include "ui/screens/EntryRow.h"
#include "ui/screens/GroupHeader.h"

namespace keyloft {

namespace {
int heightAt(QWidget* widget, int width) {
    return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
}
} // namespace

EntryListView::EntryListView(VaultStore& store, QWidget* parent) : QAbstractScrollArea(parent), m_store(store) {
    setObjectName(QStringLiteral("entryList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);

    m_placeholder = new QWidget(viewport());
    m_placeholder->setObjectName(QStringLiteral("emptyList"));
    auto* column = new QVBoxLayout(m_placeholder);
    column->setContentsMargins(0, 30, 0, 30);
    column->setSpacing(6);
    m_placeholderSymbol = new SymbolLabel(QStringLiteral("tray"), 22, Theme::Role::secondary, m_placeholder);
    column->addWidget(m_placeholderSymbol, 0, Qt::AlignHCenter);
    m_placeholderText = new QLabel(m_placeholder);
    m_placeholderText->setObjectName(QStringLiteral("emptyListText"));
    m_placeholderText->setTextFormat(Qt::PlainText);
    m_placeholderText->setFont(Theme::callout());
    m_placeholderText->setAlignment(Qt::AlignHCenter);
    m_placeholderText->setWordWrap(true);
    Theme::setForeground(m_placeholderText, Theme::Role::secondary);
    column->addWidget(m_placeholderText);
    m_placeholder->hide();
}

void EntryListView::setPlaceholder(const QString& symbol, const QString& text) {
    m_placeholderSymbol->setSymbol(symbol);
    m_placeholderText->setText(text);
    if (m_items.empty())
        measure();
}

void EntryListView::setItems(std::vector<Item> items) {
    m_items = std::move(items);
    measure();
}

void EntryListView::setExpandedEntry(const std::optional<kdbx::KDBXUUID>& id) {
    m_expanded = id;
    for (QWidget* widget : std::as_const(m_live))
        if (auto* row = qobject_cast<EntryRow*>(widget))
            row->setExpanded(id && row->entry().id == *id);
    measure();
}

int EntryListView::rowWidth() const {
    const int width = viewport()->width();
    return width > 0 ? width : Theme::panelWidth;
}

QByteArray EntryListView::keyOf(const Item& item) {
    if (!item.entry)
        return QByteArrayLiteral("h:") + item.section.toUtf8() + '\0' + item.header.toUtf8();
    const auto& bytes = item.entry->id.bytes;
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

EntryRow* EntryListView::makeRow(const kdbx::KDBXEntry& entry) {
    auto* row = new EntryRow(entry, m_store, viewport());
    row->setExpanded(m_expanded && entry.id == *m_expanded);
    connect(row, &EntryRow::toggled, this, [this, row] { emit toggleRequested(row->entry()); });
    connect(row, &EntryRow::editRequested, this, [this, row] { emit editRequested(row->entry()); });
    connect(row, &EntryRow::deleteRequested, this, [this, row] { emit deleteRequested(row->entry()); });
    return row;
}

int EntryListView::collapsedHeight(bool withUsername) {
    int& height = m_collapsed[withUsername ? 1 : 0];
    if (height == 0) {
        kdbx::KDBXEntry sample;
        sample.title = "Sample";
        if (withUsername)
            sample.username = "sample";
        EntryRow probe(sample, m_store);
        height = heightAt(&probe, rowWidth());
    }
    return height;
}

int EntryListView::headerHeight() {
    if (m_header == 0) {
        GroupHeader probe(QStringLiteral("Sample"));
        m_header = probe.sizeHint().height();
    }
    return m_header;
}

int EntryListView::itemHeight(std::size_t index) {
    const Item& item = m_items[index];
    if (!item.entry)
        return headerHeight();
    if (m_expanded && item.entry->id == *m_expanded) {
        // The one expanded row is measured from its widget, built now if it is out of view.
        auto found = m_live.constFind(keyOf(item));
        EntryRow* row = found != m_live.constEnd() ? qobject_cast<EntryRow*>(*found) : nullptr;
        if (!row) {
            row = makeRow(*item.entry);
            row->hide();
            m_live.insert(keyOf(item), row);
        } else {
            row->setEntry(*item.entry);
        }
        return heightAt(row, rowWidth());
    }
    return collapsedHeight(!item.entry->username.empty());
}

void EntryListView::measure() {
    m_offsets.resize(m_items.size() + 1);
    int top = 0;
    for (std::size_t index = 0; index < m_items.size(); ++index) {
        m_offsets[index] = top;
        top += itemHeight(index);
    }
    m_offsets[m_items.size()] = top;
    if (m_items.empty()) {
        m_placeholder->show();
        top = heightAt(m_placeholder, rowWidth());
    } else {
        m_placeholder->hide();
    }
    const bool changed = top != m_contentHeight;
    m_contentHeight = top;
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, m_contentHeight - viewport()->height()));
    place();
    if (changed)
        emit contentHeightChanged(m_contentHeight);
}

QWidget* EntryListView::widgetFor(std::size_t index, QHash<QByteArray, QWidget*>& previous) {
    const Item& item = m_items[index];
    const QByteArray key = keyOf(item);
    if (QWidget* widget = previous.take(key)) {
        if (auto* row = qobject_cast<EntryRow*>(widget))
            row->setEntry(*item.entry);
        return widget;
    }
    if (!item.entry)
        return new GroupHeader(item.header, viewport());
    return makeRow(*item.entry);
}

void EntryListView::place() {
    const int width = rowWidth();
    const int scroll = verticalScrollBar()->value();
    if (m_items.empty()) {
        m_placeholder->setGeometry(0, -scroll, width, m_contentHeight);
    }
    QHash<QByteArray, QWidget*> previous = std::exchange(m_live, {});
    const int viewTop = scroll;
    const int viewBottom = scroll + std::max(viewport()->height(), 1);
    auto first = std::upper_bound(m_offsets.begin(), m_offsets.end() - 1, viewTop);
    std::size_t index = first == m_offsets.begin() ? 0 : static_cast<std::size_t>(first - m_offsets.begin() - 1);
    for (; index < m_items.size() && m_offsets[index] < viewBottom; ++index) {
        QWidget* widget = widgetFor(index, previous);
        widget->setGeometry(0, m_offsets[index] - scroll, width, m_offsets[index + 1] - m_offsets[index]);
        widget->show();
        m_live.insert(keyOf(m_items[index]), widget);
    }
    // The expanded row stays built while it is out of view, so its height stays known.
    if (m_expanded) {
        for (auto it = previous.begin(); it != previous.end(); ++it) {
            auto* row = qobject_cast<EntryRow*>(*it);
            if (row && row->entry().id == *m_expanded) {
                row->hide();
                m_live.insert(it.key(), row);
                previous.erase(it);
                break;
            }
        }
    }
    for (QWidget* widget : std::as_const(previous))
        delete widget;
    emit rowsPlaced();

    // The header of the section at the top stays pinned until the next header pushes it up.
    const bool sectioned = !m_items.empty() && !m_items.front().entry;
    if (!sectioned) {
        if (m_pinned)
            m_pinned->hide();
        return;
    }
    std::size_t top = static_cast<std::size_t>(
        std::upper_bound(m_offsets.begin(), m_offsets.end() - 1, viewTop) - m_offsets.begin() - 1);
    std::size_t section = top;
    while (m_items[section].entry)
        --section;
    std::size_t next = top + 1;
    while (next < m_items.size() && m_items[next].entry)
        ++next;
    if (!m_pinned) {
        m_pinned = new GroupHeader(m_items[section].header, viewport());
        m_pinned->setObjectName(QStringLiteral("pinnedGroupHeader"));
    }
    m_pinned->setName(m_items[section].header);
    const int height = headerHeight();
    int y = 0;
    if (next < m_items.size())
        y = std::min(0, m_offsets[next] - scroll - height);
    m_pinned->setGeometry(0, y, width, height);
    m_pinned->show();
    m_pinned->raise();
}

EntryRow* EntryListView::rowFor(const kdbx::KDBXUUID& id) const {
    for (QWidget* widget : m_live)
        if (auto* row = qobject_cast<EntryRow*>(widget); row && row->isVisible() && row->entry().id == id)
            return row;
    return nullptr;
}

std::vector<EntryRow*> EntryListView::rows() const {
    std::vector<EntryRow*> rows;
    for (QWidget* widget : m_live)
        if (auto* row = qobject_cast<EntryRow*>(widget); row && !row->isHidden())
            rows.push_back(row);
    std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return rows;
}

std::vector<GroupHeader*> EntryListView::headers() const {
    std::vector<GroupHeader*> headers;
    for (QWidget* widget : m_live)
        if (auto* header = qobject_cast<GroupHeader*>(widget))
            headers.push_back(header);
    std::sort(headers.begin(), headers.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return headers;
}

void EntryListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    measure();
}

void EntryListView::scrollContentsBy(int, int) {
    place();
}

bool EntryListView::event(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_collapsed[0] = m_collapsed[1] = 0;
        m_header = 0;
        measure();
    }
    return QAbstractScrollArea::event(event);
}

} // namespace keyloft
