#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "document/KDBXEntry.h"

class QAbstractButton;
class QMenu;
class QLabel;
class QVBoxLayout;

namespace keyloft {

class ElidedLabel;
class SymbolButton;
class VaultStore;

// One entry of the list: a line with the title and user name that expands in place to show every
// field. Copies and web addresses go through the vault store; expanding, editing and deleting are
// asked of the list through signals.
class EntryRow : public QWidget {
    Q_OBJECT

public:
    // How long a copy control shows its check mark.
    static constexpr int checkMarkMs = 1200;
    // The longest mask shown for a hidden password.
    static constexpr int maskLimit = 16;

    EntryRow(const kdbx::KDBXEntry& entry, VaultStore& store, QWidget* parent = nullptr);
    ~EntryRow() override;

    const kdbx::KDBXEntry& entry() const { return m_entry; }
    // The control that expands the row: where the keyboard enters it.
    QAbstractButton* toggle() const { return m_toggle; }
    // Shows `entry` instead (after an edit); the row keeps its own state.
    void setEntry(const kdbx::KDBXEntry& entry);
    bool isExpanded() const { return m_isExpanded; }
    void setExpanded(bool expanded);
    bool isHovered() const { return m_isHovered; }
    bool showPassword() const { return m_showPassword; }
    // The label of the value copied last while its check mark shows; empty otherwise.
    QString justCopied() const { return m_justCopied; }

    // The text shown for a hidden password: one "•" per character, at most 16.
    static QString passwordMask(const kdbx::SecureString& password);

    void copyValue(const QString& value, const QString& label, bool concealed);
    // The row's context menu, built afresh (the caller shows it).
    std::unique_ptr<QMenu> makeContextMenu();

signals:
    void toggled();
    void editRequested();
    void deleteRequested();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct CopyButton {
        QPointer<SymbolButton> button;
        QString label;
        QString symbol;
    };

    void buildHeader();
    void updateHeader();
    void updateQuickActions();
    void buildExpanded();
    void clearExpanded();
    QWidget* fieldRow(const QString& label, const QString& value, bool multiline, bool showsOpen, bool concealed);
    QWidget* passwordRow();
    SymbolButton* copyButton(const QString& value, const QString& label, const QString& symbol, bool concealed,
                             QWidget* parent);
    void setJustCopied(const QString& label);
    void updateCopyButtons();
    void updatePasswordRow();
    void setHovered(bool hovered);

    kdbx::KDBXEntry m_entry;
    VaultStore& m_store;
    bool m_isExpanded = false;
    bool m_isHovered = false;
    bool m_showPassword = false;
    QString m_justCopied;

    QVBoxLayout* m_card;
    QAbstractButton* m_toggle = nullptr;
    QWidget* m_chevron = nullptr;
    ElidedLabel* m_title = nullptr;
    ElidedLabel* m_username = nullptr;
    QWidget* m_quickActions = nullptr;
    QWidget* m_expanded = nullptr;
    QLabel* m_passwordValue = nullptr;
    SymbolButton* m_passwordReveal = nullptr;
    std::vector<CopyButton> m_copyButtons;
};

} // namespace keyloft
