#include "ui/screens/EmptyStateView.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "model/AppSettings.h"
#include "model/VaultStore.h"
#include "ui/controls/FileChooser.h"
#include "ui/controls/PageStack.h"
#include "ui/controls/SymbolLabel.h"
#include "ui/controls/Theme.h"
#include "ui/screens/NewDatabaseView.h"

namespace keyloft {

EmptyStateView::EmptyStateView(VaultStore& store, AppSettings& settings, QWidget* parent)
    : QWidget(parent), m_store(store), m_settings(settings) {
    setObjectName(QStringLiteral("EmptyStateView"));
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);

    auto* symbol = new SymbolLabel(QStringLiteral("lock.rectangle.stack"), 34, Theme::Role::secondary, content);
    column->addWidget(symbol, 0, Qt::AlignHCenter);

    auto* title = new QLabel(QStringLiteral("No database yet"), content);
    title->setFont(Theme::headline());
    column->addWidget(title, 0, Qt::AlignHCenter);

    auto* message = new QLabel(QStringLiteral("Open an existing .kdbx file, or create a new one."), content);
    message->setFont(Theme::callout());
    message->setAlignment(Qt::AlignHCenter);
    message->setWordWrap(true);
    Theme::setForeground(message, Theme::Role::secondary);
    column->addWidget(message);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->setContentsMargins(0, 2, 0, 0);
    auto* open = new QPushButton(QStringLiteral("Open Database…"), content);
    open->setObjectName(QStringLiteral("openDatabase"));
    Theme::makeProminent(open);
    auto* create = new QPushButton(QStringLiteral("Create New…"), content);
    create->setObjectName(QStringLiteral("createDatabase"));
    buttons->addStretch();
    buttons->addWidget(open);
    buttons->addWidget(create);
    buttons->addStretch();
    column->addLayout(buttons);

    connect(open, &QPushButton::clicked, this, &EmptyStateView::openExistingDatabase);
    connect(create, &QPushButton::clicked, this, &EmptyStateView::showNewDatabase);
    content->setFocusProxy(open);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new PageStack(content, Theme::panelWidth, this);
    outer->addWidget(m_stack);
    setFocusProxy(m_stack);
}

void EmptyStateView::showNewDatabase() {
    m_showingNewDatabase = true;
    auto* sheet = new NewDatabaseView(m_store);
    // Nothing else happens on closing; a created database moves the panel on to the entry list.
    connect(sheet, &NewDatabaseView::dismissed, this, [this] {
        m_showingNewDatabase = false;
        m_stack->dismiss();
    });
    m_stack->present(sheet);
}

QWidget* EmptyStateView::sheet() const {
    return m_stack->page();
}

void EmptyStateView::openExistingDatabase() {
    const auto location = FileChooser::databaseToOpen(this);
    if (!location)
        return;
    if (const auto failure = m_store.switchDatabase(QUrl::fromLocalFile(*location)))
        m_store.setErrorMessage(*failure);
}

} // namespace keyloft
