/*
 * Registers one global key combination through the desktop portal, as a chain of asynchronous
 * D-Bus calls: ask whether the interface is offered, create a session, bind the shortcut in it,
 * then pass on its activations. Each portal method answers later through a Response signal on a
 * request object, so requests_ maps that object's path to the handler that continues the chain. A
 * new combination first drops the work of the old one and raises generation_, by which late
 * answers recognise that they are stale. The status moves from pending to registered or refused,
 * and falls back to refused when the desktop closes the session.
 */
#include "Keyloft/platform/linux/PortalGlobalShortcut.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QKeySequence>

#include <optional>

namespace keyloft {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// The Request's response codes: 0 success, 1 cancelled by the user, 2 anything else.
constexpr uint otherError = 2;

// One entry of the a(sa{sv}) shortcut lists: the id and its properties.
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

} // namespace

} // namespace keyloft

// The macro has to stand at global scope, so the namespace is closed above and reopened below.
Q_DECLARE_METATYPE(keyloft::PortalShortcut)

namespace keyloft {

namespace {

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    // The fields must be written in the order of the (sa{sv}) structure, and operator>> must read
    // them in the same order.
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

void registerTypes()
{
    // The static initialiser runs once per process, however many objects are made. The list is
    // registered as well as its element, since both BindShortcuts and the portal's answers carry
    // lists.
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    (void)registered;
}

// Portals send handles as object paths or as strings.
QString pathIn(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
    return value.toString();
}

// The trigger description the desktop gives for our shortcut in a list; null when it is not listed.
std::optional<QString> describedIn(const QVariant& list)
{
    for (const PortalShortcut& shortcut : qdbus_cast<QList<PortalShortcut>>(list))
        if (shortcut.id == QLatin1String(PortalGlobalShortcut::shortcutId))
            return shortcut.properties.value(QStringLiteral("trigger_description")).toString();
    // Nothing means our id is not in the list. A listed shortcut without a description gives an
    // empty string instead, which callers still count as bound.
    return std::nullopt;
}

// The xkbcommon key symbol name of a Qt key, as the shortcuts format writes keys.
QString keyName(int key)
{
    // Letters become lower case, as the capital is a key symbol of its own and Shift is written
    // separately: Key_K gives 'k'. Digits have their ASCII code as key value, and function keys
    // are counted from F1, so Key_F12 gives 11 + 1, "F12".
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return QString(QChar(key - Qt::Key_A + 'a'));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return QString(QChar(key));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    switch (key) {
    case Qt::Key_Space:
        return QStringLiteral("space");
    case Qt::Key_Exclam:
        return QStringLiteral("exclam");
    case Qt::Key_QuoteDbl:
        return QStringLiteral("quotedbl");
    case Qt::Key_NumberSign:
        return QStringLiteral("numbersign");
    case Qt::Key_Dollar:
        return QStringLiteral("dollar");
    case Qt::Key_Percent:
        return QStringLiteral("percent");
    case Qt::Key_Ampersand:
        return QStringLiteral("ampersand");
    case Qt::Key_Apostrophe:
        return QStringLiteral("apostrophe");
    case Qt::Key_ParenLeft:
        return QStringLiteral("parenleft");
    case Qt::Key_ParenRight:
        return QStringLiteral("parenright");
    case Qt::Key_Asterisk:
        return QStringLiteral("asterisk");
    case Qt::Key_Plus:
        return QStringLiteral("plus");
    case Qt::Key_Comma:
        return QStringLiteral("comma");
    case Qt::Key_Minus:
        return QStringLiteral("minus");
    case Qt::Key_Period:
        return QStringLiteral("period");
    case Qt::Key_Slash:
        return QStringLiteral("slash");
    case Qt::Key_Colon:
        return QStringLiteral("colon");
    case Qt::Key_Semicolon:
        return QStringLiteral("semicolon");
    case Qt::Key_Less:
        return QStringLiteral("less");
    case Qt::Key_Equal:
        return QStringLiteral("equal");
    case Qt::Key_Greater:
        return QStringLiteral("greater");
    case Qt::Key_Question:
        return QStringLiteral("question");
    case Qt::Key_At:
        return QStringLiteral("at");
    case Qt::Key_BracketLeft:
        return QStringLiteral("bracketleft");
    case Qt::Key_Backslash:
        return QStringLiteral("backslash");
    case Qt::Key_BracketRight:
        return QStringLiteral("bracketright");
    case Qt::Key_AsciiCircum:
        return QStringLiteral("asciicircum");
    case Qt::Key_Underscore:
        return QStringLiteral("underscore");
    case Qt::Key_QuoteLeft:
        return QStringLiteral("grave");
    case Qt::Key_BraceLeft:
        return QStringLiteral("braceleft");
    case Qt::Key_Bar:
        return QStringLiteral("bar");
    case Qt::Key_BraceRight:
        return QStringLiteral("braceright");
    case Qt::Key_AsciiTilde:
        return QStringLiteral("asciitilde");
    case Qt::Key_Escape:
        return QStringLiteral("Escape");
    case Qt::Key_Tab:
        return QStringLiteral("Tab");
    case Qt::Key_Backspace:
        return QStringLiteral("BackSpace");
    case Qt::Key_Return:
        return QStringLiteral("Return");
    // Qt calls the main key Return and the keypad's key Enter, so the two need different symbol
    // names.
    case Qt::Key_Enter:
        return QStringLiteral("KP_Enter");
    case Qt::Key_Insert:
        return QStringLiteral("Insert");
    case Qt::Key_Delete:
        return QStringLiteral("Delete");
    case Qt::Key_Pause:
        return QStringLiteral("Pause");
    case Qt::Key_Print:
        return QStringLiteral("Print");
    case Qt::Key_Home:
        return QStringLiteral("Home");
    case Qt::Key_End:
        return QStringLiteral("End");
    case Qt::Key_Left:
        return QStringLiteral("Left");
    case Qt::Key_Up:
        return QStringLiteral("Up");
    case Qt::Key_Right:
        return QStringLiteral("Right");
    case Qt::Key_Down:
        return QStringLiteral("Down");
    case Qt::Key_PageUp:
        return QStringLiteral("Page_Up");
    case Qt::Key_PageDown:
        return QStringLiteral("Page_Down");
    case Qt::Key_Menu:
        return QStringLiteral("Menu");
    default:
        // A key without a name here makes triggerOf() return an empty string, which setShortcut()
        // reports as invalid.
        return {};
    }
}

} // namespace

PortalGlobalShortcut::PortalGlobalShortcut(const QString& description, QObject* parent)
    : GlobalShortcut(parent), bus_(QDBusConnection::SessionBus), description_(description)
{
    registerTypes();
    QDBusConnection& bus = bus_.get();
    if (!bus.isConnected()) {
        // This is final for the object: the offer is looked up only from this constructor, so
        // later setShortcut() calls also end in unavailable. The status is set directly, as nobody
        // can be connected to the signal yet.
        offered_ = Offered::no;
        status_ = Status::unavailable;
        return;
    }
    // Matched by the portal's name, so no other client can press the shortcut.
    bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                SLOT(onActivated(QDBusMessage)));
    bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("ShortcutsChanged"), this,
                SLOT(onShortcutsChanged(QDBusMessage)));
    learnWhetherOffered();
    // Closed while the bus connection is still up, not only when this object goes.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { dropWork(true); });
}

PortalGlobalShortcut::~PortalGlobalShortcut()
{
    // After aboutToQuit has closed the session, session_ is empty and this does not close it
    // again.
    dropWork(true);
}

// Translates Qt's portable text into the portal's trigger format, or returns an empty string when
// that is not possible. "Ctrl+Alt+K" becomes the parts CTRL, ALT and k, joined to "CTRL+ALT+k".
QString PortalGlobalShortcut::triggerOf(const QString& sequence)
{
    const QKeySequence keys = QKeySequence::fromString(sequence, QKeySequence::PortableText);
    // Empty text and chords of several steps, such as "Ctrl+K, Ctrl+C" with a count of 2, are
    // turned down.
    if (keys.count() != 1) return {};
    const QKeyCombination combination = keys[0];
    const QString key = keyName(combination.key());
    if (key.isEmpty()) return {};
    QStringList parts;
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    if (modifiers & Qt::ControlModifier) parts << QStringLiteral("CTRL");
    if (modifiers & Qt::AltModifier) parts << QStringLiteral("ALT");
    if (modifiers & Qt::ShiftModifier) parts << QStringLiteral("SHIFT");
    if (modifiers & Qt::MetaModifier) parts << QStringLiteral("LOGO");
    parts << key;
    return parts.join(QLatin1Char('+'));
}

void PortalGlobalShortcut::setShortcut(const QString& sequence)
{
    // Has to come first: it makes answers for the previous combination stale before the fields
    // they would be judged against change.
    dropWork(false);
    sequence_ = sequence;
    trigger_.clear();
    // Checked before the empty sequence, so a missing portal shows as unavailable even when no
    // combination is wanted.
    if (offered_ == Offered::no) return setStatus(Status::unavailable);
    if (sequence.isEmpty()) return setStatus(Status::off);
    trigger_ = triggerOf(sequence);
    if (trigger_.isEmpty()) return setStatus(Status::invalid);
    // The pending status is also what tells the handler in learnWhetherOffered() to create the
    // session, if the portal's answer is still on its way.
    setStatus(Status::pending);
    // Otherwise made once the portal has said it offers the interface.
    if (offered_ == Offered::yes) createSession();
}

void PortalGlobalShortcut::learnWhetherOffered()
{
    QDBusConnection& bus = bus_.get();
    // A program outside a sandbox tells the portal its id before any other call, as the desktop
    // keeps shortcuts per program; portals without the registry answer with an error, ignored.
    const QString appId = QGuiApplication::desktopFileName();
    if (!appId.isEmpty()) {
        QDBusMessage registration = QDBusMessage::createMethodCall(
            portalService, portalPath, QStringLiteral("org.freedesktop.host.portal.Registry"),
            QStringLiteral("Register"));
        registration << appId << QVariantMap();
        // The reply is not waited for: messages sent on one connection arrive in order, so the
        // calls below still come after the registration.
        bus.asyncCall(registration);
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Reading the version property serves as the probe. An error, or a value that does not convert
    // to a number of at least 1, counts as not offered.
    get << shortcutsInterface << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<QDBusVariant> reply = *finished;
        finished->deleteLater();
        const bool offered = !reply.isError() && reply.value().variant().toUInt() >= 1;
        offered_ = offered ? Offered::yes : Offered::no;
        if (!offered) return setStatus(Status::unavailable);
        // Only a combination asked for meanwhile is pending; off and invalid need no session.
        if (status_ == Status::pending) createSession();
    });
}

void PortalGlobalShortcut::createSession()
{
    // Copied into the handler, so that it can be compared with the current value when the answer
    // arrives.
    const quint64 generation = generation_;
    const QString token = nextToken();
    // Portal paths contain the caller's unique bus name without its colon and with dots replaced:
    // ":1.42" becomes "1_42". With the token keyloft1 the expected path then ends in
    // "/session/1_42/keyloft1". It is used when the answer carries no session handle.
    const QString sender = bus_.get().baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString expected = portalPath + QStringLiteral("/session/") + sender + QLatin1Char('/') + token;
    const auto answer = [this, generation, expected](uint response, const QVariantMap& results) {
        QString session = pathIn(results.value(QStringLiteral("session_handle")));
        if (session.isEmpty()) session = expected;
        if (generation != generation_) {
            // Made for a combination no longer wanted.
            if (response == 0) closeSessionAt(session, false);
            return;
        }
        // Nothing was created in this case, so there is no session to close.
        if (response != 0) return setStatus(Status::refused);
        // Set before bindShortcut(), which sends this path as its first argument.
        session_ = session;
        bus_.get().connect(portalService, session_, sessionInterface, QStringLiteral("Closed"), this,
                           SLOT(onSessionClosed(QDBusMessage)));
        bindShortcut();
    };
    // Marked as making a session, so dropWork() leaves the request in place and the handler above
    // can close a session that arrives too late.
    request(QStringLiteral("CreateSession"), {}, {{QStringLiteral("session_handle_token"), token}},
            Request{answer, true});
}

void PortalGlobalShortcut::bindShortcut()
{
    const quint64 generation = generation_;
    const QList<PortalShortcut> shortcuts{
        {QLatin1String(shortcutId),
         {{QStringLiteral("description"), description_}, {QStringLiteral("preferred_trigger"), trigger_}}}};
    const auto answer = [this, generation](uint response, const QVariantMap& results) {
        // Unlike in createSession(), a stale answer leaves nothing to clean up, because dropWork()
        // has already closed the session.
        if (generation != generation_) return;
        const std::optional<QString> described =
            response == 0 ? describedIn(results.value(QStringLiteral("shortcuts"))) : std::nullopt;
        // A success response alone is not enough; our id must also be among the shortcuts the
        // portal says it bound.
        if (!described) {
            // Cancelled in the desktop's dialog, failed, or left out of what was bound.
            closeSession(false);
            return setStatus(Status::refused);
        }
        // Stored before the status changes, so that slots of statusChanged() read the matching
        // assignedTrigger().
        assigned_ = differingTrigger(*described);
        setStatus(Status::registered);
    };
    // No window to parent the desktop's dialog to: the panel may well be closed.
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts), QString()}, {},
            Request{answer, false});
}

// Sends one portal method and files the request under the path its Response will come from. That
// path is predicted from the bus name and a fresh token, for example ending in
// "/request/1_42/keyloft2". The options always go last in the arguments, with the token added to
// them.
void PortalGlobalShortcut::request(const QString& method, QVariantList arguments, QVariantMap options, Request request)
{
    QDBusConnection& bus = bus_.get();
    const QString token = nextToken();
    options.insert(QStringLiteral("handle_token"), token);
    arguments << options;
    const QString sender = bus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    // Listening before calling: the portal may send the response before its reply to the call.
    bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                SLOT(onResponse(QDBusMessage)));
    // Filed before the call is sent, so onResponse() finds it however early the response comes.
    requests_.insert(path, request);

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface, method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<QDBusObjectPath> reply = *finished;
        finished->deleteLater();
        const auto found = requests_.constFind(path);
        if (found == requests_.constEnd()) return; // answered already, or no longer wanted
        // A copy, because forgetRequest() erases the entry that found points to.
        const Request pending = *found;
        // A call that failed gets no Response signal, so the handler is answered from here;
        // otherwise the status would stay pending.
        if (reply.isError()) {
            forgetRequest(path);
            return pending.answer(otherError, {});
        }
        // Portals older than the handle tokens choose the request's path themselves.
        const QString handle = reply.value().path();
        // The usual case: the prediction was right and the Response is still to come.
        if (handle == path) return;
        forgetRequest(path);
        bus_.get().connect(portalService, handle, requestInterface, QStringLiteral("Response"), this,
                           SLOT(onResponse(QDBusMessage)));
        // Filed again under the portal's own path, where both onResponse() and dropWork() look for
        // it.
        requests_.insert(handle, pending);
    });
}

void PortalGlobalShortcut::forgetRequest(const QString& path)
{
    bus_.get().disconnect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                          SLOT(onResponse(QDBusMessage)));
    requests_.remove(path);
}

void PortalGlobalShortcut::onResponse(const QDBusMessage& message)
{
    // One slot serves all requests; the path of the sending object tells them apart.
    const auto found = requests_.constFind(message.path());
    if (found == requests_.constEnd()) return;
    // Copied and forgotten before it is answered: the answer may start the next request, which
    // inserts into requests_ and would invalidate the iterator.
    const Request pending = *found;
    forgetRequest(message.path());
    const QList<QVariant> arguments = message.arguments();
    // A response without a code counts as a failure, and missing results become an empty map.
    const uint response = arguments.value(0, otherError).toUInt();
    pending.answer(response, qdbus_cast<QVariantMap>(arguments.value(1)));
}

void PortalGlobalShortcut::onActivated(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (status_ != Status::registered || session_.isEmpty()) return;
    // The signal names both the session and the shortcut. Comparing both ignores activations of a
    // session that has since been replaced.
    if (pathIn(arguments.value(0)) != session_ || arguments.value(1).toString() != QLatin1String(shortcutId)) return;
    emit activated();
}

void PortalGlobalShortcut::onShortcutsChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (status_ != Status::registered || session_.isEmpty() || pathIn(arguments.value(0)) != session_) return;
    const std::optional<QString> described = describedIn(arguments.value(1));
    // A list without our shortcut leaves the last known trigger as it was.
    if (!described) return;
    assigned_ = differingTrigger(*described);
    emit statusChanged();
}

void PortalGlobalShortcut::onSessionClosed(const QDBusMessage& message)
{
    if (session_.isEmpty() || message.path() != session_) return;
    // The desktop ended it: nothing is bound any more.
    bus_.get().disconnect(portalService, session_, sessionInterface, QStringLiteral("Closed"), this,
                          SLOT(onSessionClosed(QDBusMessage)));
    // Cleared before the status is announced, so a slot that calls setShortcut() at once does not
    // try to close a session that has already ended.
    session_.clear();
    assigned_.clear();
    setStatus(Status::refused);
}

// Abandons everything begun for the current combination: answers become stale, open requests are
// closed and the session ends. With waitForClose the closing call blocks until the portal replies
// or the time limit passes.
void PortalGlobalShortcut::dropWork(bool waitForClose)
{
    ++generation_;
    assigned_.clear();
    QDBusConnection& bus = bus_.get();
    for (auto it = requests_.begin(); it != requests_.end();) {
        // Such a request must stay until it is answered. If it were forgotten, the portal could
        // still create the session and nobody here would know its path to close it.
        if (it->makesSession) {
            ++it;
            continue;
        }
        // Takes the desktop's confirmation dialog down, if it shows one.
        bus.asyncCall(
            QDBusMessage::createMethodCall(portalService, it.key(), requestInterface, QStringLiteral("Close")));
        bus.disconnect(portalService, it.key(), requestInterface, QStringLiteral("Response"), this,
                       SLOT(onResponse(QDBusMessage)));
        // Erasing returns the next entry, so the loop advances here instead of in its header.
        it = requests_.erase(it);
    }
    closeSession(waitForClose);
}

void PortalGlobalShortcut::closeSession(bool wait)
{
    if (session_.isEmpty()) return;
    // Disconnected first, so that a Closed signal for a session given up here is not taken for the
    // desktop ending it.
    bus_.get().disconnect(portalService, session_, sessionInterface, QStringLiteral("Closed"), this,
                          SLOT(onSessionClosed(QDBusMessage)));
    closeSessionAt(session_, wait);
    session_.clear();
}

// Takes the path as an argument, as the late answer in createSession() closes a session that was
// never stored in session_. A blocking call waits at most 1000 ms, so a portal that hangs cannot
// hold up quitting for longer.
void PortalGlobalShortcut::closeSessionAt(const QString& path, bool wait)
{
    if (path.isEmpty()) return;
    const QDBusMessage close =
        QDBusMessage::createMethodCall(portalService, path, sessionInterface, QStringLiteral("Close"));
    // At quit the call must leave before the connection closes; the portal is local and quick.
    if (wait)
        bus_.get().call(close, QDBus::Block, 1000);
    else
        bus_.get().asyncCall(close);
}

// Returns the desktop's description only when it means another key than the one asked for. With
// "Meta+K" asked for, trigger_ is "LOGO+k": a description "logo+K" matches it regardless of case,
// and "Meta+K" matches once parsed, so both give an empty string. "Meta+J" is returned as it
// stands.
QString PortalGlobalShortcut::differingTrigger(const QString& description) const
{
    if (description.isEmpty() || description.compare(trigger_, Qt::CaseInsensitive) == 0) return {};
    const QKeySequence asked = QKeySequence::fromString(sequence_, QKeySequence::PortableText);
    // The desktop may write the keys in Qt's portable form or in the user's language, so both
    // readings are tried. Text that parses to neither is returned for display.
    for (const auto format : {QKeySequence::PortableText, QKeySequence::NativeText})
        if (QKeySequence::fromString(description, format) == asked) return {};
    return description;
}

QString PortalGlobalShortcut::nextToken()
{
    // Sessions and requests share this counter and it is never reset, so two of them on this
    // connection do not get the same path. The first token is keyloft1.
    return QStringLiteral("keyloft%1").arg(++tokens_);
}

void PortalGlobalShortcut::setStatus(Status status)
{
    status_ = status;
    // Emitted even when the status is the same as before, so slots must not take the signal as
    // proof of a change.
    emit statusChanged();
}

} // namespace keyloft
