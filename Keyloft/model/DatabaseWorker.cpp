#include "Keyloft/model/DatabaseWorker.h"

#include <QPointer>

namespace keyloft {

DatabaseWorker::DatabaseWorker() : context_(new QObject)
{
    thread_.setObjectName(QStringLiteral("database"));
    context_->moveToThread(&thread_);
    thread_.start();
}

DatabaseWorker::~DatabaseWorker()
{
    thread_.quit();
    thread_.wait();
    delete context_;
}

void DatabaseWorker::run(QObject* receiver, std::function<void()> job, std::function<void()> done)
{
    // Queued calls to one object are delivered in the order posted, so jobs keep their order.
    QMetaObject::invokeMethod(
        context_,
        [receiver = QPointer<QObject>(receiver), job = std::move(job), done = std::move(done)]() mutable {
            job();
            if (receiver) QMetaObject::invokeMethod(receiver.data(), std::move(done), Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

} // namespace keyloft
