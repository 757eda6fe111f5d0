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
    };

    using QObject::QObject;

    // `sequence` in QKeySequence's portable text ("Ctrl+Alt+K"); empty turns it off. Replaces the
    // combination registered before.
    virtual void setShortcut(const QString& sequence) = 0;
    virtual Status status() const = 0;

signals:
    void activated();
    void statusChanged();
};

} // namespace keyloft
