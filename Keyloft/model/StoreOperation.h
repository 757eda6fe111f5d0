#pragma once

#include <QObject>
#include <QString>

namespace keyloft {

// One operation asked of the store, reporting its own outcome once that has taken effect, as a
// network reply does for its request. `finished` always comes after the call that asked for
// the operation has returned, so the asker can connect to it first; the object then deletes
// itself.
class StoreOperation : public QObject {
    Q_OBJECT

public:
    explicit StoreOperation(QObject* parent = nullptr) : QObject(parent) {}

    bool isFinished() const { return finished_; }
    // Empty when the operation succeeded.
    QString failure() const { return failure_; }

    // Called by the store once the outcome has been applied.
    void finish(const QString& failure = QString());

signals:
    void finished(const QString& failure);

private:
    bool finished_ = false;
    QString failure_;
};

} // namespace keyloft
