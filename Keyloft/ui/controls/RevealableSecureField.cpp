#include "Keyloft/ui/controls/RevealableSecureField.h"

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

#include "Keyloft/model/SecretText.h"
#include "Keyloft/ui/controls/FormText.h"
#include "Keyloft/ui/controls/IconButtonStyle.h"
#include "Keyloft/ui/controls/Icons.h"
#include "Keyloft/ui/controls/Theme.h"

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
    bool event(QEvent* event) override
    {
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

    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut)) {
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent* event) override
    {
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
    void dropSelectionCopy()
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard->supportsSelection() || !clipboard->ownsSelection()) return;
        const QMimeData* held = clipboard->mimeData(QClipboard::Selection);
        if (!held) return;
        const QString selected = held->text();
        if (selected.isEmpty() || !text().contains(selected)) return;
        // A selection of the whole text shares the field's own buffer: that one must stay.
        if (selected.constData() != text().constData()) SecretText::wipe(selected);
        clipboard->clear(QClipboard::Selection);
    }
};

} // namespace

void SecureFieldText::wipe(QLineEdit* field)
{
    // text() and displayText() share the buffers the field holds: wiping them wipes those.
    SecretText::wipe(field->text());
    SecretText::wipe(field->displayText());
    const QSignalBlocker quiet(field);
    field->clear();
}

RevealableSecureField::RevealableSecureField(const QString& title, const QString& identifier, QWidget* parent)
    : QWidget(parent), field_(new SecretLineEdit(this)), title_(title), revealButton_(new QToolButton(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    field_->setObjectName(identifier);
    field_->setPlaceholderText(title);
    field_->setAccessibleName(title);
    field_->setEchoMode(QLineEdit::Password);
    field_->setClearButtonEnabled(false);
    setFocusProxy(field_);
    row->addWidget(field_, 1, Qt::AlignVCenter);

    IconButtonStyle::apply(revealButton_);
    revealButton_->setIconSize(QSize(14, 14));
    row->addWidget(revealButton_, 0, Qt::AlignVCenter);

    connect(field_, &QLineEdit::textChanged, this, &RevealableSecureField::textChanged);
    connect(field_, &QLineEdit::returnPressed, this, &RevealableSecureField::submitted);
    connect(revealButton_, &QToolButton::clicked, this, [this] { setRevealed(!isRevealed_); });
    updateRevealButton();
}

QString RevealableSecureField::text() const
{
    return field_->text();
}

void RevealableSecureField::setText(const QString& text)
{
    if (text.constData() == field_->text().constData()) return;
    SecureFieldText::wipe(field_);
    field_->setText(text);
}

void RevealableSecureField::wipe()
{
    SecureFieldText::wipe(field_);
    emit textChanged(QString());
}

void RevealableSecureField::setRevealed(bool revealed)
{
    isRevealed_ = revealed;
    // One field in both modes keeps the text, the cursor and the focus across the switch.
    field_->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    updateRevealButton();
    emit isRevealedChanged(revealed);
}

void RevealableSecureField::updateRevealButton()
{
    const QString label = isRevealed_ ? tr("Hide password") : tr("Show password");
    // The tooltip sits next to its field; a screen reader needs the field named.
    const QString spoken = (isRevealed_ ? tr("Hide %1") : tr("Show %1")).arg(FormText::nameInSentence(title_));
    revealButton_->setIcon(Icons::symbol(isRevealed_ ? QStringLiteral("eye.slash") : QStringLiteral("eye"),
                                         Theme::color(Theme::Role::secondary, palette()), true));
    revealButton_->setToolTip(label);
    revealButton_->setAccessibleName(spoken);
}

void RevealableSecureField::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) updateRevealButton();
    QWidget::changeEvent(event);
}

} // namespace keyloft
