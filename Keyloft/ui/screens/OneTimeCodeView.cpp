#include "ui/screens/OneTimeCodeView.h"

#include <QHBoxLayout>
#include <QLabel>

#include "model/VaultStore.h"
#include "ui/controls/SymbolButton.h"
#include "ui/controls/Theme.h"

namespace keyloft {

namespace {

constexpr int checkMarkMs = 1200;

QString plain(const kdbx::SecureString& code)
{
    return QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size()));
}

// Two groups, the shorter first: "123 456", "123 4567", "1234 5678".
QString grouped(const QString& code)
{
    const qsizetype first = code.size() / 2;
    return code.left(first) + QChar(u' ') + code.mid(first);
}

} // namespace

OneTimeCodeView* OneTimeCodeView::create(const OneTimePassword::Fields& fields, VaultStore& store, QWidget* parent)
{
    auto reading = OneTimePassword::fromFields(fields);
    if (!reading.present()) return nullptr;
    return new OneTimeCodeView(std::move(reading.generator), store, parent);
}

std::optional<QString> OneTimeCodeView::currentCode(const OneTimePassword::Fields& fields)
{
    const auto reading = OneTimePassword::fromFields(fields);
    if (!reading.valid()) return std::nullopt;
    return plain(reading.generator->codeAt(QDateTime::currentSecsSinceEpoch()));
}

OneTimeCodeView::OneTimeCodeView(std::optional<OneTimePassword> generator, VaultStore& store, QWidget* parent)
    : QWidget(parent), m_generator(std::move(generator)), m_store(store),
      m_clock([] { return QDateTime::currentSecsSinceEpoch(); })
{
    setObjectName(QStringLiteral("oneTimeCode"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    auto* name = new QLabel(QStringLiteral("TOTP"), this);
    name->setFont(Theme::systemFont(10, QFont::Medium));
    name->setFixedWidth(62);
    Theme::setForeground(name, Theme::Role::secondary);
    row->addWidget(name);

    m_code = new QLabel(this);
    m_code->setObjectName(QStringLiteral("oneTimeCodeValue"));
    m_code->setTextFormat(Qt::PlainText);
    m_code->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_code, 1);

    if (!m_generator) {
        m_code->setText(QString::fromLatin1(OneTimePassword::invalidSecretMessage.data(),
                                            static_cast<qsizetype>(OneTimePassword::invalidSecretMessage.size())));
        m_code->setFont(Theme::systemFont(11));
        Theme::setForeground(m_code, Theme::Role::red);
        return;
    }

    m_code->setFont(Theme::monospacedFont(12));
    m_seconds = new QLabel(this);
    m_seconds->setObjectName(QStringLiteral("oneTimeCodeSeconds"));
    m_seconds->setFont(Theme::systemFont(10));
    Theme::setForeground(m_seconds, Theme::Role::secondary);
    row->addWidget(m_seconds);
    row->addSpacing(2);

    m_copy = new SymbolButton(QStringLiteral("doc.on.doc"), 10, Theme::Role::primary, this);
    m_copy->setObjectName(QStringLiteral("copyOneTimeCode"));
    m_copy->setLabel(QStringLiteral("Copy one-time code"), QStringLiteral("Copy one-time code"));
    connect(m_copy, &QToolButton::clicked, this, [this] {
        m_store.copyToClipboard(code(), true);
        m_copy->setSymbol(QStringLiteral("checkmark"), Theme::Role::green);
        QTimer::singleShot(checkMarkMs, m_copy,
                           [this] { m_copy->setSymbol(QStringLiteral("doc.on.doc"), Theme::Role::primary); });
        emit copied();
    });
    row->addWidget(m_copy);

    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        refresh();
        scheduleTick();
    });
    refresh();
}

QString OneTimeCodeView::code() const
{
    if (!m_generator) return {};
    return plain(m_generator->codeAt(m_clock()));
}

void OneTimeCodeView::setClock(Clock clock)
{
    m_clock = std::move(clock);
    refresh();
}

void OneTimeCodeView::refresh()
{
    if (!m_generator) return;
    const qint64 now = m_clock();
    m_code->setText(grouped(plain(m_generator->codeAt(now))));
    m_seconds->setText(QStringLiteral("%1 s").arg(m_generator->secondsRemaining(now)));
}

// Wakes just after the next whole second, so the count and the code change on time.
void OneTimeCodeView::scheduleTick()
{
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    m_timer.start(static_cast<int>(1000 - ms % 1000) + 5);
}

void OneTimeCodeView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_generator) return;
    refresh();
    scheduleTick();
}

void OneTimeCodeView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

} // namespace keyloft
