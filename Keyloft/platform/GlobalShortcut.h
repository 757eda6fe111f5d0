#pragma once

#include <QObject>
#include <QString>

namespace keyloft {

// A key combination that reaches the program whichever window has the focus. One adapter per
// desktop mechanism; where none works, the desktop's own keyboard settings can run
// `keyloft --toggle` instead.
class GlobalShortcut : public QObject {
    Q_OBJECT
public:
    enum class Status {
        off,         // no combination asked for
        registered,  // pressing it emits activated()
        taken,       // another program holds the combination
        invalid,     // the text names no combination this mechanism can register
        unavailable, // the mechanism is missing here
        pending,     // asked for; the desktop has not answered yet (it may be asking the user)
        refused,     // the desktop, or the user when it asked, did not register it
    };

    using QObject::QObject;

    // `sequence` in QKeySequence's portable text ("Ctrl+Alt+K"); empty turns it off. Replaces the
    // combination registered before.
    virtual void setShortcut(const QString& sequence) = 0;
    virtual Status status() const = 0;
    // Where the desktop decides the key (the user may pick another when asked, or change it in
    // the desktop's settings later): how it describes the key it assigned, when that is not the
    // combination asked for; empty otherwise.
    virtual QString assignedTrigger() const { return {}; }

signals:
    void activated();
    // Also when the assigned trigger changes.
    void statusChanged();
};

} // namespace keyloft
