// The global shortcut through the desktop portal, against a stand-in portal on a private session
// bus (tests/app/services/fake_portal.py) that answers as each test tells it.
#include <algorithm>
#include <functional>

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QKeySequence>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "Keyloft/platform/linux/PortalGlobalShortcut.h"
#include "MockCall.h"
#include "PrivateBus.h"
#include "QtPrinting.h"

using apptest::callOrFail;
using keyloft::GlobalShortcut;
using keyloft::PortalGlobalShortcut;
using Status = GlobalShortcut::Status;

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
// The fake portal's own interface, on the same object as the real portal interfaces. Tests use it
// to steer the portal and to look at what it has seen.
const QString control = QStringLiteral("org.keyloft.test.FakePortal");
// The id that the program is expected to bind; the portal's log and the simulated presses both
// refer to it.
const QString showPanel = QStringLiteral("show-panel");
const QString description = QStringLiteral("Open the Keyloft panel");

// Lists compared as text, which gtest prints readably.
std::string text(const QStringList& list)
{
    return list.join(QStringLiteral(" | ")).toStdString();
}

// Lets a failed comparison print a status by name. The switch has no default, so a compiler can
// warn when a new status is not handled here.
const char* nameOf(Status status)
{
    switch (status) {
    case Status::off:
        return "off";
    case Status::registered:
        return "registered";
    case Status::taken:
        return "taken";
    case Status::invalid:
        return "invalid";
    case Status::unavailable:
        return "unavailable";
    case Status::pending:
        return "pending";
    case Status::refused:
        return "refused";
    }
    return "?";
}

// Gives each test a private bus and points the session bus address at it. The portal is not
// started in SetUp, because one test also needs a bus without it. Tests drive the fake through its
// control interface and then check the status, the signals and the portal's log of calls.
class PortalShortcutTest : public ::testing::Test {
protected:
    // Runs before the test body, so the address is already in place when the body creates its
    // PortalGlobalShortcut.
    void SetUp() override { environment_.set("DBUS_SESSION_BUS_ADDRESS", bus_.address().toUtf8()); }

    void startPortal(const QStringList& options = {})
    {
        bus_.start(QStringLiteral("/usr/bin/python3"),
                   QStringList{apptest::PrivateBus::serviceFile(QStringLiteral("fake_portal.py"))} + options);
        // Starting the process is not enough: calls to the portal can be answered only once it
        // owns its name on the bus.
        ASSERT_TRUE(bus_.waitForName(portalService));
    }

    QDBusMessage tell(const QString& method, const QVariantList& arguments = {})
    {
        return callOrFail(bus_.connection(), portalService, portalPath, control, method, arguments);
    }

    void answerWith(const QString& answer, const QString& triggerDescription = {})
    {
        tell(QStringLiteral("SetAnswer"), {answer, triggerDescription});
    }

    void press(const QString& session, const QString& id = showPanel)
    {
        // The session must go out as an object path, which is a different D-Bus type from a
        // string.
        tell(QStringLiteral("Press"), {QVariant::fromValue(QDBusObjectPath(session)), id});
    }

    // What the program asked the portal for, one entry a call: its name, then its details.
    QList<QStringList> log()
    {
        QList<QStringList> entries;
        const QDBusMessage reply = tell(QStringLiteral("Log"));
        if (reply.arguments().isEmpty()) return entries;
        // The reply is an array of string lists, decoded one list at a time. The const matters: it
        // selects the reading side of QDBusArgument.
        const QDBusArgument array = reply.arguments().first().value<QDBusArgument>();
        array.beginArray();
        while (!array.atEnd()) {
            QStringList entry;
            array >> entry;
            entries << entry;
        }
        array.endArray();
        return entries;
    }

    // The portal's log keeps growing, so a test notes its size first and passes that here. With 5
    // entries noted and 2 calls made since, this returns the entries at index 5 and 6.
    QList<QStringList> logSince(qsizetype start) { return log().mid(start); }

    // The object paths of the sessions open in the portal at this moment. Closed ones drop out,
    // which is how tests see that a session was cleaned up.
    QStringList sessions()
    {
        QStringList paths;
        const QDBusMessage reply = tell(QStringLiteral("Sessions"));
        if (reply.arguments().isEmpty()) return paths;
        const QDBusArgument array = reply.arguments().first().value<QDBusArgument>();
        array.beginArray();
        while (!array.atEnd()) {
            QDBusObjectPath path;
            array >> path;
            paths << path.path();
        }
        array.endArray();
        return paths;
    }

    // Waits for the desktop's answer to the binding.
    static bool settles(const PortalGlobalShortcut& shortcut)
    {
        // The wait runs the event loop, without which the portal's replies would not be delivered.
        // Any status other than pending ends it, a refusal included, so callers check the status
        // separately.
        return QTest::qWaitFor([&] { return shortcut.status() != Status::pending; }, 5000);
    }

    // Presses `session`'s shortcut `id` (which must not count), then the bound one (which must):
    // had the first counted, two arrive.
    void expectNotActivatedBy(QSignalSpy& activated, const QString& session, const QString& id,
                              const QString& boundSession, const char* what)
    {
        activated.clear();
        // Both presses go to the same portal in this order, and D-Bus keeps the order of messages
        // from one sender. When the bound press has arrived, the one to be ignored has been
        // delivered already.
        press(session, id);
        press(boundSession);
        ASSERT_TRUE(QTest::qWaitFor([&] { return activated.count() >= 1; }, 5000)) << what;
        // Leaves time for a further activation, since the wait above already ends at the first.
        QTest::qWait(50);
        EXPECT_EQ(activated.count(), 1) << what;
    }

    apptest::ScopedEnvironment environment_;
    apptest::PrivateBus bus_;
};

TEST(PortalTriggerFormat, KeySequencesBecomeShortcutsFormatTriggers)
{
    struct Case {
        QString sequence;
        QString trigger;
    };
    // Modifiers come out in the fixed order CTRL, ALT, SHIFT, LOGO, whatever order they were typed
    // in: "Meta+Shift+Alt+Ctrl+Backspace" becomes "CTRL+ALT+SHIFT+LOGO+BackSpace". Letters turn
    // lower case, and other keys take their keysym names, such as "slash" or "Page_Down".
    const Case cases[] = {
        {QStringLiteral("Ctrl+Alt+K"), QStringLiteral("CTRL+ALT+k")},
        {QStringLiteral("Ctrl+Shift+F9"), QStringLiteral("CTRL+SHIFT+F9")},
        {QStringLiteral("Meta+Return"), QStringLiteral("LOGO+Return")},
        {QStringLiteral("Alt+Space"), QStringLiteral("ALT+space")},
        {QStringLiteral("Ctrl+/"), QStringLiteral("CTRL+slash")},
        {QStringLiteral("Ctrl+Alt+1"), QStringLiteral("CTRL+ALT+1")},
        {QStringLiteral("Ctrl+PgDown"), QStringLiteral("CTRL+Page_Down")},
        {QStringLiteral("Meta+Shift+Alt+Ctrl+Backspace"), QStringLiteral("CTRL+ALT+SHIFT+LOGO+BackSpace")},
        {QStringLiteral("F12"), QStringLiteral("F12")},
        // Not one combination of a key the format names.
        {QStringLiteral("Ctrl+K, Ctrl+L"), QString()},
        {QString(), QString()},
        {QKeySequence(Qt::CTRL | Qt::Key_VolumeUp).toString(QKeySequence::PortableText), QString()},
    };
    // An empty trigger means that the sequence cannot be expressed in the portal's format.
    for (const Case& c : cases)
        EXPECT_EQ(PortalGlobalShortcut::triggerOf(c.sequence), c.trigger) << c.sequence.toStdString();
}

TEST_F(PortalShortcutTest, TheDesktopsAnswerToTheBindingIsTheStatus)
{
    startPortal();
    // `answer` tells the fake portal how to respond to the binding. `assigned` is what the program
    // should report as the desktop's own choice, and it is empty when that is the key asked for.
    struct Case {
        const char* name;
        QString answer;
        QString triggerDescription;
        Status status;
        QString assigned;
    };
    // "Ctrl+Alt+K" describes the same key as the requested CTRL+ALT+k, so nothing is reported as
    // assigned. "Meta+Shift+K" is a different key and must be passed on, although the status is
    // registered in both cases.
    const Case cases[] = {
        {"confirmed as asked", QStringLiteral("accept"), QString(), Status::registered, QString()},
        {"confirmed, described in the desktop's words", QStringLiteral("accept"), QStringLiteral("Ctrl+Alt+K"),
         Status::registered, QString()},
        {"the user picked another key", QStringLiteral("accept"), QStringLiteral("Meta+Shift+K"), Status::registered,
         QStringLiteral("Meta+Shift+K")},
        {"cancelled by the user", QStringLiteral("cancel"), QString(), Status::refused, QString()},
        {"failed", QStringLiteral("fail"), QString(), Status::refused, QString()},
        {"left out of what was bound", QStringLiteral("drop"), QString(), Status::refused, QString()},
    };
    for (const Case& c : cases) {
        // Has to come before setShortcut, so that the answer is in place when the binding request
        // arrives.
        answerWith(c.answer, c.triggerDescription);
        // One portal serves all cases and its log keeps the earlier ones, so each case looks only
        // at what was added after this point.
        const qsizetype start = log().size();
        {
            PortalGlobalShortcut shortcut(description);
            QSignalSpy changed(&shortcut, &GlobalShortcut::statusChanged);
            shortcut.setShortcut(QStringLiteral("Ctrl+Alt+K"));
            // No event loop has run since setShortcut, so the status must turn pending within that
            // call itself.
            EXPECT_EQ(shortcut.status(), Status::pending) << c.name;
            ASSERT_TRUE(settles(shortcut)) << c.name;
            EXPECT_STREQ(nameOf(shortcut.status()), nameOf(c.status)) << c.name;
            EXPECT_EQ(shortcut.assignedTrigger(), c.assigned) << c.name;
            EXPECT_GE(changed.count(), 2) << c.name; // pending, then the answer

            const QList<QStringList> calls = logSince(start);
            // A successful binding takes two calls, CreateSession and BindShortcuts. A refused one
            // adds Session.Close as the third.
            ASSERT_EQ(calls.size(), c.status == Status::registered ? 2 : 3) << c.name;
            EXPECT_EQ(calls[0].value(0), QStringLiteral("CreateSession")) << c.name;
            // The session path logged with the first call is the one that binding, open sessions
            // and closing are compared with below.
            const QString session = calls[0].value(1);
            EXPECT_EQ(text(calls[1]), text({QStringLiteral("BindShortcuts"), session, showPanel,
                                            QStringLiteral("CTRL+ALT+k"), description}))
                << c.name;
            // A refused binding leaves no session behind; a registered one keeps its session.
            if (c.status == Status::registered)
                EXPECT_EQ(text(sessions()), text({session})) << c.name;
            else
                EXPECT_EQ(text(calls[2]), text({QStringLiteral("Session.Close"), session})) << c.name;
        }
        // Gone (as at quit): its session is closed.
        EXPECT_EQ(text(sessions()), "") << c.name;
    }
}

TEST_F(PortalShortcutTest, OnlyThePressOfTheBoundShortcutActivates)
{
    startPortal();
    PortalGlobalShortcut shortcut(description);
    // Created before the shortcut is set, so an activation sent by mistake during registration
    // would be counted too.
    QSignalSpy activated(&shortcut, &GlobalShortcut::activated);
    shortcut.setShortcut(QStringLiteral("Ctrl+Alt+K"));
    ASSERT_TRUE(settles(shortcut));
    ASSERT_EQ(shortcut.status(), Status::registered);
    const QString session = sessions().value(0);

    // Activated and then Deactivated: one activation.
    press(session);
    ASSERT_TRUE(QTest::qWaitFor([&] { return activated.count() >= 1; }, 5000));
    // The first activation has already ended the wait, so this pause gives the Deactivated signal
    // time to arrive and be wrongly counted.
    QTest::qWait(100);
    EXPECT_EQ(activated.count(), 1);

    expectNotActivatedBy(activated, session, QStringLiteral("another-shortcut"), session, "another shortcut id");
    // A session path in the portal's style that is not the bound one. The shortcut id is the right
    // one here, so the session alone must decide.
    expectNotActivatedBy(activated, portalPath + QStringLiteral("/session/1_999/other"), showPanel, session,
                         "another session");
}

TEST_F(PortalShortcutTest, AChangeBindsInANewSessionAndOffClosesIt)
{
    startPortal();
    PortalGlobalShortcut shortcut(description);
    QSignalSpy activated(&shortcut, &GlobalShortcut::activated);
    shortcut.setShortcut(QStringLiteral("Ctrl+Alt+K"));
    ASSERT_TRUE(settles(shortcut));
    const QString first = sessions().value(0);

    // Taken before the change, so that both the closing of the old session and the new binding
    // fall into the part of the log looked at.
    qsizetype start = log().size();
    shortcut.setShortcut(QStringLiteral("Ctrl+Shift+F9"));
    ASSERT_TRUE(settles(shortcut));
    EXPECT_EQ(shortcut.status(), Status::registered);
    // Only one session may be open now. Had the old one stayed, the comparison of the whole list
    // would fail even if the new one came first.
    const QString second = sessions().value(0);
    EXPECT_EQ(text(sessions()), text({second}));
    EXPECT_NE(second, first);
    QList<QStringList> calls = logSince(start);
    EXPECT_TRUE(calls.contains(QStringList{QStringLiteral("Session.Close"), first}));
    EXPECT_TRUE(calls.contains(
        QStringList{QStringLiteral("BindShortcuts"), second, showPanel, QStringLiteral("CTRL+SHIFT+F9"), description}));
    // Presses the old session with the correct id, then the new one: an object still listening to
    // its former session would be activated twice.
    expectNotActivatedBy(activated, first, showPanel, second, "the replaced session");

    // A change while the desktop still asks the user: that request and its session are dropped.
    answerWith(QStringLiteral("silent"));
    // The portal now opens a session but leaves the binding unanswered. The wait ends when exactly
    // one session is open and it is not the second, which means that the old one is closed and the
    // new one exists.
    shortcut.setShortcut(QStringLiteral("Meta+Return"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sessions().size() == 1 && sessions().value(0) != second; }, 5000));
    const QString unanswered = sessions().value(0);
    // Without an answer the status must stay pending; the pause gives it the chance to change
    // wrongly.
    QTest::qWait(200);
    EXPECT_EQ(shortcut.status(), Status::pending);
    // Noted before the next change, because the closing of the unanswered request and its session
    // is expected as part of that change.
    start = log().size();
    answerWith(QStringLiteral("accept"));
    shortcut.setShortcut(QStringLiteral("Alt+F12"));
    ASSERT_TRUE(settles(shortcut));
    EXPECT_EQ(shortcut.status(), Status::registered);
    const QString third = sessions().value(0);
    EXPECT_EQ(text(sessions()), text({third}));
    calls = logSince(start);
    // Two things have to be withdrawn: the session, and the request on which the desktop is still
    // waiting for the user. The path of the request is not known here, so only the name of that
    // call is checked.
    EXPECT_TRUE(calls.contains(QStringList{QStringLiteral("Session.Close"), unanswered}));
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [](const QStringList& call) { return call.value(0) == QStringLiteral("Request.Close"); }));

    // Off: the session is closed and a press does nothing.
    shortcut.setShortcut(QString());
    // The status is off at once, while the closing of the session reaches the portal over the bus
    // and has to be waited for.
    EXPECT_EQ(shortcut.status(), Status::off);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sessions().isEmpty(); }, 5000));
    // Earlier presses have been counted by this spy, so it is emptied before the press that must
    // have no effect.
    activated.clear();
    press(third);
    // The absence of a signal cannot be waited for, so the test allows a fixed time in which it
    // would have arrived.
    QTest::qWait(200);
    EXPECT_EQ(activated.count(), 0);

    // A combination the format cannot name is invalid and binds nothing.
    start = log().size();
    // Ctrl with the volume key is a sequence that Qt can write and read, so the rejection comes
    // from the portal's format, which has no trigger for it here.
    shortcut.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_VolumeUp).toString(QKeySequence::PortableText));
    EXPECT_EQ(shortcut.status(), Status::invalid);
    QTest::qWait(100);
    // The previous session was closed before the log was measured, so not a single call may
    // appear, not even a CreateSession.
    EXPECT_TRUE(logSince(start).isEmpty());
}

TEST_F(PortalShortcutTest, TheDesktopsOwnChangesAreFollowed)
{
    startPortal();
    PortalGlobalShortcut shortcut(description);
    QSignalSpy activated(&shortcut, &GlobalShortcut::activated);
    shortcut.setShortcut(QStringLiteral("Ctrl+Alt+K"));
    ASSERT_TRUE(settles(shortcut));
    const QString session = sessions().value(0);
    // Created after the registration has settled, so the counts below start at zero and belong to
    // the desktop's changes alone.
    QSignalSpy changed(&shortcut, &GlobalShortcut::statusChanged);

    // The user changes the key in the desktop's settings, and back.
    tell(QStringLiteral("ChangeTrigger"),
         {QVariant::fromValue(QDBusObjectPath(session)), showPanel, QStringLiteral("Meta+K")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() >= 1; }, 5000));
    // The status stays registered while the key changes, so statusChanged also has to be emitted
    // when only the assigned trigger is different.
    EXPECT_EQ(shortcut.assignedTrigger(), QStringLiteral("Meta+K"));
    EXPECT_EQ(shortcut.status(), Status::registered);
    tell(QStringLiteral("ChangeTrigger"),
         {QVariant::fromValue(QDBusObjectPath(session)), showPanel, QStringLiteral("CTRL+ALT+k")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() >= 2; }, 5000));
    // The desktop is back at the key the program asked for, this time written in the trigger
    // format. That must be recognised as the same key, which leaves nothing assigned.
    EXPECT_EQ(shortcut.assignedTrigger(), QString());

    // The desktop ends the session: nothing is bound any more, and the settings say so.
    tell(QStringLiteral("EndSession"), {QVariant::fromValue(QDBusObjectPath(session))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shortcut.status() == Status::refused; }, 5000));
    // Uses the path of the session that has just ended; the program must no longer react to it.
    press(session);
    QTest::qWait(200);
    EXPECT_EQ(activated.count(), 0);
}

TEST_F(PortalShortcutTest, WithoutThePortalsInterfaceTheShortcutIsUnavailable)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // The cases build on each other and must run in this order. The first finds an empty bus, the
    // second starts a portal that stays for the rest of the test, and the third only changes the
    // address in the environment. The portal on bus_ can therefore still be asked for its log at
    // the end.
    const Case cases[] = {
        {"no portal on the bus", [] {}},
        {"a portal without GlobalShortcuts", [this] { startPortal({QStringLiteral("--without-global-shortcuts")}); }},
        {"no session bus",
         [this] { environment_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session_bus_socket"); }},
    };
    for (const Case& c : cases) {
        c.arrange();
        // Created anew for each case and only after `arrange`, so that it meets the bus and the
        // environment prepared there.
        PortalGlobalShortcut shortcut(description);
        shortcut.setShortcut(QStringLiteral("Ctrl+Alt+K"));
        // Absence may become known only through a reply or an error from the bus, so the status is
        // waited for and not checked immediately.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shortcut.status() == Status::unavailable; }, 5000)) << c.name;
        // Turning it off or changing it does not pretend otherwise.
        shortcut.setShortcut(QString());
        EXPECT_EQ(shortcut.status(), Status::unavailable) << c.name;
        shortcut.setShortcut(QStringLiteral("Ctrl+Shift+F9"));
        EXPECT_EQ(shortcut.status(), Status::unavailable) << c.name;
    }
    // The portal without the interface was never asked for a session.
    EXPECT_TRUE(log().isEmpty());
}

} // namespace
