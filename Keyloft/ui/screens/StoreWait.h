#pragma once

#include <functional>

class QObject;

namespace keyloft {

class VaultStore;

// The store runs its file work off the UI thread; a screen that must react to the outcome of
// an operation it asked for (an error to move into the sheet, a status line) waits for the
// store to become idle again.
class StoreWait {
public:
    // Runs `done` once the store has finished everything asked of it so far: at once when it
    // is idle already (an operation refused without touching the file), else when `busy`
    // drops. Nothing runs when `context` is gone by then.
    static void whenIdle(VaultStore& store, QObject* context, std::function<void()> done);
};

} // namespace keyloft
