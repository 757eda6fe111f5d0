#include "Keyloft/model/StoreOperation.h"

namespace keyloft {

void StoreOperation::finish(const QString& failure)
{
    if (finished_) return;
    finished_ = true;
    failure_ = failure;
    // Queued: an operation refused at once finishes inside the call that asked for it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            emit finished(failure_);
            deleteLater();
        },
        Qt::QueuedConnection);
}

} // namespace keyloft
