#pragma once

namespace keyloft {

// A window that closes when it loses the focus (the panel), but must stay while one of our own
// modal dialogs has it. Dialogs opened from its content tell it when they start and end.
class ModalHost {
public:
    virtual ~ModalHost() = default;
    virtual void modalStarted() = 0;
    // When the last dialog ends, the window comes back, active.
    virtual void modalEnded() = 0;
};

} // namespace keyloft
