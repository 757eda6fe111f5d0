#include "ui/controls/NoticeBar.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>

#include "ui/controls/SymbolLabel.h"

namespace keyloft {

namespace {
constexpr int kShownMs = 8000;
}

NoticeBar::NoticeBar(QWidget* parent) : TintedBar(Theme::Role::accent, 0.12, parent), m_label(new QLabel(this)) {
    setObjectName(QStringLiteral("noticeBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    row->addWidget(new SymbolLabel(QStringLiteral("info.circle"), 11, Theme::Role::accent, this), 0, Qt::AlignTop);
    m_label->setObjectName(QStringLiteral("noticeText"));
    m_label->setWordWrap(true);
    m_label->setFont(Theme::systemFont(11));
    m_label->setTextFormat(Qt::PlainText);
    row->addWidget(m_label, 1);
    m_expiry.setSingleShot(true);
    m_expiry.setInterval(kShownMs);
    connect(&m_expiry, &QTimer::timeout, this, [this] {
        setText(QString());
        emit expired();
    });
    hide();
}

QString NoticeBar::text() const {
    return m_label->text();
}

void NoticeBar::setText(const QString& text) {
    m_label->setText(text);
    m_label->setAccessibleName(text);
    setVisible(!text.isEmpty());
    if (text.isEmpty()) {
        m_expiry.stop();
        return;
    }
    m_expiry.start();
    QAccessibleEvent announcement(m_label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&announcement);
}

} // namespace keyloft
