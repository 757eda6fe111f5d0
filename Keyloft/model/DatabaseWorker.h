#pragma once

#include <functional>

#include <QThread>

namespace keyloft {

// One thread for the engine's slow work (key derivation, encryption, file
// writing), so the UI thread stays free to paint and to answer the tray.
// Jobs run one at a time in the order given.
class DatabaseWorker {
public:
    DatabaseWorker();
    // Lets the running job finish; jobs not yet started are dropped.
    ~DatabaseWorker();
    DatabaseWorker(const DatabaseWorker&) = delete;
    DatabaseWorker& operator=(const DatabaseWorker&) = delete;

    // Runs `job` on the worker thread, then `done` on `receiver`'s thread; `done`
    // is dropped when `receiver` is gone by then. `job` must not throw.
    void run(QObject* receiver, std::function<void()> job, std::function<void()> done);

private:
    QThread thread_;
    QObject* context_;
};

} // namespace keyloft
