#include "Keyloft/platform/linux/X11GlobalShortcut.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>

namespace keyloft {

namespace {

// The lock keys' modifier bits, each of which may be on when the combination is pressed.
constexpr std::array<std::uint16_t, 4> lockVariants = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                       XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
constexpr std::uint8_t badAccess = 10;

// The X key symbol of a Qt key: Latin-1 keys share their code (letters in lower case), the
// others are listed.
std::uint32_t keysymOf(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<std::uint32_t>(key - Qt::Key_A + 'a');
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde) return static_cast<std::uint32_t>(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return 0xffbe + static_cast<std::uint32_t>(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Escape:
        return 0xff1b;
    case Qt::Key_Tab:
        return 0xff09;
    case Qt::Key_Backspace:
        return 0xff08;
    case Qt::Key_Return:
        return 0xff0d;
    case Qt::Key_Enter:
        return 0xff8d;
    case Qt::Key_Insert:
        return 0xff63;
    case Qt::Key_Delete:
        return 0xffff;
    case Qt::Key_Pause:
        return 0xff13;
    case Qt::Key_Print:
        return 0xff61;
    case Qt::Key_Home:
        return 0xff50;
    case Qt::Key_End:
        return 0xff57;
    case Qt::Key_Left:
        return 0xff51;
    case Qt::Key_Up:
        return 0xff52;
    case Qt::Key_Right:
        return 0xff53;
    case Qt::Key_Down:
        return 0xff54;
    case Qt::Key_PageUp:
        return 0xff55;
    case Qt::Key_PageDown:
        return 0xff56;
    default:
        return 0;
    }
}

std::uint16_t modifierMask(Qt::KeyboardModifiers modifiers)
{
    std::uint16_t mask = 0;
    if (modifiers & Qt::ShiftModifier) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier) mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier) mask |= XCB_MOD_MASK_4;
    return mask;
}

// The first key code whose mapping holds `keysym`; 0 when no key makes it.
std::uint8_t keycodeOf(xcb_connection_t* connection, std::uint32_t keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const std::uint8_t first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, first, static_cast<std::uint8_t>(count)), nullptr);
    if (!reply) return 0;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(reply);
    const int perKey = reply->keysyms_per_keycode;
    std::uint8_t found = 0;
    for (int code = 0; code < count && !found; ++code)
        for (int level = 0; level < perKey && !found; ++level)
            if (symbols[code * perKey + level] == keysym) found = static_cast<std::uint8_t>(first + code);
    std::free(reply);
    return found;
}

} // namespace

X11GlobalShortcut::X11GlobalShortcut(QObject* parent) : GlobalShortcut(parent)
{
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) {
        status_ = Status::unavailable;
        return;
    }
    connection_ = x11->connection();
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (screens.rem == 0) {
        connection_ = nullptr;
        status_ = Status::unavailable;
        return;
    }
    root_ = screens.data->root;
    QCoreApplication::instance()->installNativeEventFilter(this);
    // Released before the connection closes, not only when this object goes.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { release(); });
}

X11GlobalShortcut::~X11GlobalShortcut()
{
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
    release();
}

void X11GlobalShortcut::setShortcut(const QString& sequence)
{
    if (!connection_) return setStatus(Status::unavailable);
    release();
    if (sequence.isEmpty()) return setStatus(Status::off);

    const QKeySequence keys = QKeySequence::fromString(sequence, QKeySequence::PortableText);
    if (keys.count() != 1) return setStatus(Status::invalid);
    const QKeyCombination combination = keys[0];
    const std::uint32_t keysym = keysymOf(combination.key());
    const std::uint8_t keycode = keysym ? keycodeOf(connection_, keysym) : 0;
    if (keycode == 0) return setStatus(Status::invalid);

    keycode_ = keycode;
    modifiers_ = modifierMask(combination.keyboardModifiers());
    bool taken = false;
    std::vector<std::uint16_t> done;
    for (std::uint16_t lock : lockVariants) {
        const auto cookie = xcb_grab_key_checked(connection_, 1, root_, modifiers_ | lock, keycode_,
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
            taken = taken || error->error_code == badAccess;
            std::free(error);
            continue;
        }
        done.push_back(lock);
    }
    if (done.size() != lockVariants.size()) {
        // A partial grab would work only with some lock keys on: give it back whole.
        for (std::uint16_t lock : done)
            xcb_ungrab_key(connection_, keycode_, root_, modifiers_ | lock);
        xcb_flush(connection_);
        return setStatus(taken ? Status::taken : Status::invalid);
    }
    grabbed_ = true;
    setStatus(Status::registered);
}

void X11GlobalShortcut::release()
{
    if (!grabbed_ || !connection_) return;
    for (std::uint16_t lock : lockVariants)
        xcb_ungrab_key(connection_, keycode_, root_, modifiers_ | lock);
    xcb_flush(connection_);
    grabbed_ = false;
}

void X11GlobalShortcut::setStatus(Status status)
{
    status_ = status;
    emit statusChanged();
}

bool X11GlobalShortcut::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!grabbed_ || eventType != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const auto type = event->response_type & ~0x80;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    const std::uint16_t held = key->state & ~(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2) & 0xff;
    if (key->detail != keycode_ || held != modifiers_ || key->event != root_) return false;
    // On the press, queued: handled before the focus change that the server's grab causes, so a
    // panel open at the press is still open for the toggle to close.
    if (type == XCB_KEY_PRESS) QMetaObject::invokeMethod(this, &GlobalShortcut::activated, Qt::QueuedConnection);
    // Not taken: Qt has no window for the root and drops it, but learns the event's time, which the
    // window manager wants to see on the panel's activation request.
    return false;
}

} // namespace keyloft
