#pragma once

#include <optional>
#include <vector>

#include <QAbstractScrollArea>
#include <QHash>

#include "KDBX/document/KDBXEntry.h"

class QLabel;

namespace keyloft {

class EntryRow;
class GroupHeader;
class SymbolLabel;
class VaultStore;

// The scrolling list of the entry screen. Only the rows in view exist as widgets (a database of
// 10,000 entries builds a screenful of rows, not 10,000); their positions come from row heights
// known without building them. With sections, the header of the section at the top stays pinned.
class EntryListView : public QAbstractScrollArea {
    Q_OBJECT

public:
    // One line of the list: an entry, or (entry null) a section header with its name.
    struct Item {
        const kdbx::KDBXEntry* entry = nullptr;
        QString header;
        // What tells sections apart when two show the same name (the root's "Ungrouped" and a
        // group named so): the group path, empty for the root.
        QString section;
    };

    explicit EntryListView(VaultStore& store, QWidget* parent = nullptr);

    // The entries must outlive the next call. Rows of entries still listed are kept.
    void setItems(std::vector<Item> items);
    // What an empty list shows instead of rows.
    void setPlaceholder(const QString& symbol, const QString& text);
    void setExpandedEntry(const std::optional<kdbx::KDBXUUID>& id);

    // Height of everything in the list, scrolled out or not.
    int contentHeight() const { return contentHeight_; }
    // The row widget of `id` when it is in view.
    EntryRow* rowFor(const kdbx::KDBXUUID& id) const;
    // Rows and headers currently built, top to bottom.
    std::vector<EntryRow*> rows() const;
    std::vector<GroupHeader*> headers() const;
    GroupHeader* pinnedHeader() const { return pinned_; }
    QWidget* placeholder() const { return placeholder_; }

signals:
    void contentHeightChanged(int height);
    void toggleRequested(const kdbx::KDBXEntry& entry);
    void editRequested(const kdbx::KDBXEntry& entry);
    void deleteRequested(const kdbx::KDBXEntry& entry);
    // The rows in view were built or moved: the keyboard order follows them.
    void rowsPlaced();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool event(QEvent* event) override;

private:
    void measure();
    void place();
    int rowWidth() const;
    int itemHeight(std::size_t index);
    int collapsedHeight(bool withUsername);
    int headerHeight();
    QWidget* widgetFor(std::size_t index, QHash<QByteArray, QWidget*>& previous);
    static QByteArray keyOf(const Item& item);
    EntryRow* makeRow(const kdbx::KDBXEntry& entry);

    VaultStore& store_;
    std::vector<Item> items_;
    std::vector<int> offsets_; // top of each item; one more for the end
    int contentHeight_ = 0;
    std::optional<kdbx::KDBXUUID> expanded_;
    QHash<QByteArray, QWidget*> live_;
    // Collapsed heights without and with a user name line, and the header height; 0 = not measured.
    int collapsed_[2] = {0, 0};
    int header_ = 0;
    GroupHeader* pinned_ = nullptr;
    QWidget* placeholder_;
    SymbolLabel* placeholderSymbol_;
    QLabel* placeholderText_;
};

} // namespace keyloft
