#include "ui/controls/RevealableSecureField.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QToolButton>

#include "ui/controls/IconButtonStyle.h"
#include "ui/controls/Icons.h"
#include "model/SecretText.h"
#include "ui/controls/Theme.h"

namespace keyloft {

namespace {

// A line edit whose text never leaves through a selection or a plain copy: on X11 a revealed
// field would otherwise put whatever the mouse or Shift selects on the primary selection, and
// Ctrl+C would put it on the clipboard without the password-manager hint.
class SecretLineEdit : public QLineEdit {
public:
    explicit SecretLineEdit(QWidget* parent) : QLineEdit(parent) {}

    ~SecretLineEdit() override { SecureFieldText::wipe(this); }

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut)) {
                // Taken here so that no shortcut of the window acts on them either.
                event->accept();
                return true;
            }
        }
        const bool handled = QLineEdit::event(event);
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::InputMethod:
            dropSelectionCopy();
            break;
        default:
            break;
        }
        return handled;
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut)) {
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu* menu = createStandardContextMenu();
        for (QAction* action : menu->actions())
            if (action->objectName() == QLatin1String("edit-copy") || action->objectName() == QLatin1String("edit-cut"))
                action->setVisible(false);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }

private:
    // Qt copies every selection made in a clear-text field to the primary selection at once.
    // Taken back in the same event, before the event loop could serve it to anyone.
    void dropSelectionCopy() {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard->supportsSelection() || !clipboard->ownsSelection())
            return;
        const QMimeData* held = clipboard->mimeData(QClipboard::Selection);
        if (!held)
            return;
        const QString selected = held->text();
        if (selected.isEmpty() || !text().contains(selected))
            return;
        // A selection of the whole text shares the field's own buffer: that one must stay.
        if (selected.constData() != text().constData())
            SecretText::wipe(selected);
        clipboard->clear(QClipboard::Selection);
    }
};

} // namespace

void SecureFieldText::wipe(QLineEdit* field) {
    // text() and displayText() share the buffers the field holds: wiping them wipes those.
    SecretText::wipe(field->text());
    SecretText::wipe(field->displayText());
    const QSignalBlocker quiet(field);
    field->clear();
}

RevealableSecureField::RevealableSecureField(const QString& title, const QString& identifier, QWidget* parent)
    : QWidget(parent), m_field(new SecretLineEdit(this)), m_title(title), m_revealButton(new QToolButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    m_field->setObjectName(identifier);
    m_field->setPlaceholderText(title);
    m_field->setAccessibleName(title);
    m_field->setEchoMode(QLineEdit::Password);
    m_field->setClearButtonEnabled(false);
    setFocusProxy(m_field);
    row->addWidget(m_field, 1, Qt::AlignVCenter);

    IconButtonStyle::apply(m_revealButton);
    m_revealButton->setIconSize(QSize(14, 14));
    row->addWidget(m_revealButton, 0, Qt::AlignVCenter);

    connect(m_field, &QLineEdit::textChanged, this, &RevealableSecureField::textChanged);
    connect(m_field, &QLineEdit::returnPressed, this, &RevealableSecureField::submitted);
    connect(m_revealButton, &QToolButton::clicked, this, [this] { setRevealed(!m_isRevealed); });
    updateRevealButton();
}

QString RevealableSecureField::text() const {
    return m_field->text();
}

void RevealableSecureField::setText(const QString& text) {
    if (text.constData() == m_field->text().constData())
        return;
    SecureFieldText::wipe(m_field);
    m_field->setText(text);
}

void RevealableSecureField::wipe() {
    SecureFieldText::wipe(m_field);
    emit textChanged(QString());
}

void RevealableSecureField::setRevealed(bool revealed) {
    m_isRevealed = revealed;
    // One field in both modes keeps the text, the cursor and the focus across the switch.
    m_field->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    updateRevealButton();
    emit isRevealedChanged(revealed);
}

void RevealableSecureField::updateRevealButton() {
    const QString label = m_isRevealed ? tr("Hide password") : tr("Show password");
    // The tooltip sits next to its field; a screen reader needs the field named.
    const QString spoken = (m_isRevealed ? tr("Hide %1") : tr("Show %1")).arg(m_title.toLower());
    m_revealButton->setIcon(Icons::symbol(m_isRevealed ? QStringLiteral("eye.slash") : QStringLiteral("eye"),
                                          Theme::color(Theme::Role::secondary, palette()), true));
    m_revealButton->setToolTip(label);
    m_revealButton->setAccessibleName(spoken);
}

void RevealableSecureField::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        updateRevealButton();
    QWidget::changeEvent(event);
}

} // namespace keyloft
