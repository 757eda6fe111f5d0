#include "ui/controls/WarningLabel.h"

#include <QHBoxLayout>
#include <QLabel>

#include "ui/controls/SymbolLabel.h"
#include "ui/controls/Theme.h"

namespace keyloft {

WarningLabel::WarningLabel(QWidget* parent)
    : QWidget(parent),
      m_symbol(new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 12, Theme::Role::red, this)),
      m_label(new QLabel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    m_label->setFont(Theme::callout());
    m_label->setWordWrap(true);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setForeground(m_label, Theme::Role::red);
    row->addWidget(m_label, 1);
    setVisible(false);
}

QString WarningLabel::text() const {
    return m_label->text();
}

void WarningLabel::setText(const QString& text) {
    m_label->setText(text);
    m_label->setAccessibleName(text);
    setVisible(!text.isEmpty());
}

void WarningLabel::setSymbolVisible(bool visible) {
    m_symbol->setVisible(visible);
}

} // namespace keyloft
