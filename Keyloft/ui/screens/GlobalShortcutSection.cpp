#include "ui/screens/GlobalShortcutSection.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include "model/AppSettings.h"
#include "ui/controls/Theme.h"

namespace keyloft {

GlobalShortcutSection::GlobalShortcutSection(AppSettings& settings, QWidget* parent)
    : QGroupBox(tr("Keyboard"), parent), m_settings(settings)
{
    setObjectName(QStringLiteral("keyboardSettings"));
    auto* form = new QFormLayout(this);

    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    m_field = new QKeySequenceEdit(row);
    m_field->setObjectName(QStringLiteral("globalShortcut"));
    m_field->setAccessibleName(tr("Open the panel from anywhere"));
    line->addWidget(m_field, 1);
    m_off = new QPushButton(tr("Off"), row);
    m_off->setObjectName(QStringLiteral("globalShortcutOff"));
    m_off->setAccessibleName(tr("Turn the shortcut off"));
    line->addWidget(m_off);
    form->addRow(tr("Open the panel"), row);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("globalShortcutStatus"));
    m_status->setWordWrap(true);
    Theme::setForeground(m_status, Theme::Role::red);
    form->addRow(m_status);

    auto* hint = new QLabel(commandHint(), this);
    hint->setObjectName(QStringLiteral("globalShortcutHint"));
    hint->setWordWrap(true);
    hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    hint->setFont(Theme::systemFont(10));
    Theme::setForeground(hint, Theme::Role::secondary);
    form->addRow(hint);

    // Only a finished combination is stored: the field reports every key on the way.
    connect(m_field, &QKeySequenceEdit::editingFinished, this, [this] {
        const QKeySequence sequence = m_field->keySequence();
        // One combination; a sequence of several presses cannot be grabbed.
        const QKeySequence first = sequence.isEmpty() ? QKeySequence() : QKeySequence(sequence[0]);
        m_settings.setGlobalShortcut(first.toString(QKeySequence::PortableText));
    });
    connect(m_off, &QPushButton::clicked, this, [this] { m_settings.setGlobalShortcut(QString()); });
    connect(&m_settings, &AppSettings::globalShortcutChanged, this, &GlobalShortcutSection::showSettings);
    connect(&m_settings, &AppSettings::globalShortcutStatusChanged, this, &GlobalShortcutSection::showSettings);
    showSettings();
}

QString GlobalShortcutSection::commandHint()
{
    return tr("Where the shortcut does not work, bind the command \"keyloft --toggle\" to a key in your desktop's "
              "keyboard settings.");
}

void GlobalShortcutSection::showSettings()
{
    {
        const QSignalBlocker blocker(m_field);
        m_field->setKeySequence(QKeySequence::fromString(m_settings.globalShortcut(), QKeySequence::PortableText));
    }
    m_off->setEnabled(!m_settings.globalShortcut().isEmpty());
    const QString status = m_settings.globalShortcut().isEmpty() ? QString() : m_settings.globalShortcutStatus();
    m_status->setText(status);
    m_status->setVisible(!status.isEmpty());
}

} // namespace keyloft
