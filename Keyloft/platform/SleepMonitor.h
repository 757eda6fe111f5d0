#pragma once

#include <QObject>

namespace keyloft {

// Announces that the computer is going to sleep, the screen saver came on or the
// session was locked: every moment after which an open database should be locked.
class SleepMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void sleeping();
};

} // namespace keyloft
