#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>
#include <vector>

#include "Keyloft/platform/GlobalShortcut.h"

struct xcb_connection_t;

namespace keyloft {

// A passive grab of the combination on the X root window: the X server then sends every press of
// it to this program, whichever window has the focus. Caps Lock and Num Lock change the reported
// modifiers, so each combination of the two is grabbed as well. Released when replaced or at exit.
class X11GlobalShortcut final : public GlobalShortcut, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Needs the application's X connection (the xcb platform); without one the status is unavailable.
    explicit X11GlobalShortcut(QObject* parent = nullptr);
    ~X11GlobalShortcut() override;

    void setShortcut(const QString& sequence) override;
    Status status() const override { return status_; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void release();
    void setStatus(Status status);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint8_t keycode_ = 0;
    std::uint16_t modifiers_ = 0;
    bool grabbed_ = false;
    Status status_ = Status::off;
};

} // namespace keyloft
