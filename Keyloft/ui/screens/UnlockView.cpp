#include "ui/screens/UnlockView.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/AppSettings.h"
#include "model/SecureStore.h"
#include "model/VaultStore.h"
#include "ui/controls/ElidedLabel.h"
#include "ui/controls/Icons.h"
#include "ui/controls/RevealableSecureField.h"
#include "ui/controls/Spinner.h"
#include "ui/controls/SymbolLabel.h"
#include "ui/controls/Theme.h"

namespace keyloft {

UnlockView::UnlockView(VaultStore& store, AppSettings& settings, SecureStore& secureStore, QWidget* parent)
    : QWidget(parent), m_store(store), m_settings(settings), m_secureStore(secureStore) {
    setObjectName(QStringLiteral("UnlockView"));
    setFixedWidth(Theme::panelWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_column = new QWidget(this);
    outer->addWidget(m_column);

    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new SymbolLabel(QStringLiteral("lock.fill"), 13, Theme::Role::secondary, m_column), 0,
                      Qt::AlignVCenter);
    m_name = new ElidedLabel(m_column);
    m_name->setObjectName(QStringLiteral("databaseName"));
    m_name->setFont(Theme::headline());
    updateName();
    header->addWidget(m_name, 1, Qt::AlignVCenter);
    column->addLayout(header);

    m_field = new RevealableSecureField(QStringLiteral("Master password"), QStringLiteral("masterPassword"), m_column);
    column->addWidget(m_field);

    m_failure = new QWidget(m_column);
    auto* failureRow = new QHBoxLayout(m_failure);
    failureRow->setContentsMargins(0, 0, 0, 0);
    failureRow->setSpacing(6);
    failureRow->addWidget(
        new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 12, Theme::Role::red, m_failure), 0,
        Qt::AlignTop);
    m_failureText = new QLabel(m_failure);
    m_failureText->setObjectName(QStringLiteral("unlockError"));
    m_failureText->setTextFormat(Qt::PlainText);
    m_failureText->setWordWrap(true);
    m_failureText->setFont(Theme::callout());
    m_failureText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Theme::setForeground(m_failureText, Theme::Role::red);
    failureRow->addWidget(m_failureText, 1);
    column->addWidget(m_failure);

    auto* actions = new QHBoxLayout;
    m_savedPassword = new QPushButton(m_column);
    m_savedPassword->setObjectName(QStringLiteral("useSavedPassword"));
    actions->addWidget(m_savedPassword);
    actions->addStretch(1);
    m_unlock = new QPushButton(QStringLiteral("Unlock"), m_column);
    m_unlock->setObjectName(QStringLiteral("unlockButton"));
    Theme::makeProminent(m_unlock);
    actions->addWidget(m_unlock);
    column->addLayout(actions);

    m_spinner = new Spinner(this);
    m_spinner->hide();
    if (store.busy())
        followStoreWork();

    connect(m_field, &RevealableSecureField::submitted, this, &UnlockView::submitUnlock);
    connect(m_field, &RevealableSecureField::textChanged, this, &UnlockView::updateUnlockEnabled);
    connect(m_unlock, &QPushButton::clicked, this, &UnlockView::submitUnlock);
    connect(m_savedPassword, &QPushButton::clicked, this, &UnlockView::useSavedPassword);
    connect(&store, &VaultStore::stateChanged, this, &UnlockView::updateFromStore);
    connect(&settings, &AppSettings::keyFileURLChanged, this, &UnlockView::updateUnlockEnabled);
    // Another file chosen while this screen stays up: its name, and none of the old password.
    connect(&settings, &AppSettings::databaseURLChanged, this, [this] {
        updateName();
        m_field->wipe();
    });
    connect(&store, &VaultStore::busyChanged, this, &UnlockView::followStoreWork);
    connect(&settings, &AppSettings::useTouchIDChanged, this, &UnlockView::updateSavedPasswordButton);

    setFocusProxy(m_field);
    updateFromStore();
    updateUnlockEnabled();
    updateSavedPasswordButton();
}

UnlockView::~UnlockView() = default;

void UnlockView::updateName() {
    const QUrl location = m_settings.databaseURL();
    m_name->setFullText(location.isEmpty() ? QStringLiteral("Database") : QFileInfo(location.toLocalFile()).fileName());
}

void UnlockView::followStoreWork() {
    // An unlock this screen did not start (the saved password at launch) shows its progress too.
    if (m_store.busy() && !m_isUnlocking && m_store.state().kind != VaultStore::State::Kind::unlocked)
        runAttempt([] {}, [] {});
}

QString UnlockView::password() const {
    return m_field->text();
}

void UnlockView::updateFromStore() {
    const VaultStore::State state = m_store.state();
    const bool failed = state.kind == VaultStore::State::Kind::failed;
    m_failureText->setText(failed ? state.message : QString());
    m_failure->setVisible(failed);
}

void UnlockView::updateUnlockEnabled() {
    // A key file alone may unlock, so an empty password only blocks the button without one.
    m_unlock->setEnabled(!m_field->text().isEmpty() || !m_settings.keyFileURL().isEmpty());
}

void UnlockView::updateSavedPasswordButton() {
    const bool exists = m_secureStore.savedPasswordExists();
    m_savedPassword->setVisible(exists);
    if (!exists)
        return;
    const bool touchID = m_settings.useTouchID() && m_secureStore.biometricsAvailable();
    const QColor color = Theme::color(Theme::Role::primary, palette());
    m_savedPassword->setText(touchID ? QStringLiteral("Touch ID") : QStringLiteral("Use Saved Password"));
    m_savedPassword->setIcon(Icons::symbol(touchID ? QStringLiteral("touchid") : QStringLiteral("key.fill"), color, true));
}

void UnlockView::setUnlocking(bool unlocking) {
    m_isUnlocking = unlocking;
    m_column->setEnabled(!unlocking);
    m_spinner->setVisible(unlocking);
    if (unlocking)
        m_spinner->raise();
    else if (isVisible())
        m_field->setFocus();
}

void UnlockView::runAttempt(const std::function<void()>& start, const std::function<void()>& finished) {
    setUnlocking(true);
    // The store works on its own thread; the attempt is over when the store is idle again (at once
    // when it had nothing to do, as without a remembered file or a saved password).
    auto connection = std::make_shared<QMetaObject::Connection>();
    auto done = std::make_shared<bool>(false);
    auto finish = [this, connection, done, finished] {
        if (*done || m_store.busy())
            return;
        *done = true;
        disconnect(*connection);
        finished();
        setUnlocking(false);
    };
    *connection = connect(&m_store, &VaultStore::busyChanged, this, finish);
    start();
    finish();
}

void UnlockView::submitUnlock() {
    if (m_isUnlocking)
        return;
    const QString typed = m_field->text();
    runAttempt(
        [this, typed] { m_store.unlock(typed.isEmpty() ? std::nullopt : std::optional<QString>(typed)); },
        [this] {
            if (m_store.state().kind == VaultStore::State::Kind::unlocked)
                m_field->wipe();
        });
}

void UnlockView::useSavedPassword() {
    if (m_isUnlocking)
        return;
    runAttempt([this] { m_store.unlockWithSavedPassword(); }, [] {});
}

void UnlockView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateSavedPasswordButton();
    m_field->setFocus();
}

void UnlockView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

} // namespace keyloft
