/*
 * Runs a callback at once if the store is idle, otherwise on the change that ends its work.
 */
#include "Keyloft/ui/screens/StoreWait.h"

#include <memory>

#include <QObject>

#include "Keyloft/model/VaultStore.h"

namespace keyloft {

void StoreWait::whenIdle(VaultStore& store, QObject* context, std::function<void()> done)
{
    if (!store.busy()) {
        done();
        return;
    }
    // Shared because the lambda needs the handle that connect returns only later. Disconnecting
    // through it limits done to one run.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection =
        QObject::connect(&store, &VaultStore::busyChanged, context, [&store, connection, done = std::move(done)] {
            if (store.busy()) return;
            QObject::disconnect(*connection);
            done();
        });
}

} // namespace keyloft
