/*
 * Sees the field's key presses before the field does and swallows Ctrl with Return or Enter,
 * copying the current one-time code of the store's first visible entry if it has one.
 */
#include "Keyloft/ui/screens/OneTimeCodeShortcut.h"

#include <QKeyEvent>

#include "Keyloft/model/VaultStore.h"
#include "Keyloft/ui/screens/OneTimeCodeView.h"

namespace keyloft {

OneTimeCodeShortcut::OneTimeCodeShortcut(VaultStore& store, QObject* field) : QObject(field), store_(store)
{
    // The field is also the parent, so the filter is destroyed with it and needs no removal.
    field->installEventFilter(this);
}

bool OneTimeCodeShortcut::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Tests the Ctrl bit alone, so Ctrl+Shift+Return counts too.
    if (!isReturn || !(key->modifiers() & Qt::ControlModifier)) return QObject::eventFilter(watched, event);
    // Taken even when there is no code: the line edit would copy the password on any Return.
    const auto visible = store_.visibleEntries();
    if (!visible.empty()) {
        if (const auto code = OneTimeCodeView::currentCode(visible.front()->customFields))
            store_.copyToClipboard(*code, true);
    }
    return true;
}

} // namespace keyloft
