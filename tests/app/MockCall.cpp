/*
 * Wraps blocking D-Bus calls for tests and turns an error reply into a recorded test failure. The
 * two helpers for python3-dbusmock objects go through callOrFail, using the mock's own control
 * interface: one makes it emit a signal, the other fetches and decodes the calls it has recorded.
 */
#include "MockCall.h"

#include <QDBusArgument>
#include <QDBusVariant>
#include <gtest/gtest.h>

namespace apptest {

QDBusMessage callOrFail(QDBusConnection bus, const QString& service, const QString& path, const QString& interface,
                        const QString& method, const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    QDBusMessage reply = bus.call(call);
    // ADD_FAILURE does not stop the test, so the caller still gets the error reply and has to cope
    // with it.
    if (reply.type() != QDBusMessage::ReplyMessage)
        ADD_FAILURE() << method.toStdString() << " on " << service.toStdString() << ": "
                      << reply.errorMessage().toStdString();
    return reply;
}

void emitFromMock(QDBusConnection bus, const QString& service, const QString& path, const QString& interface,
                  const QString& signal, const QString& signature, const QVariantList& arguments)
{
    // The signal's arguments travel as one nested list of variants, the fourth argument of
    // EmitSignal, and are not appended to the call's own arguments.
    callOrFail(bus, service, path, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"),
               {interface, signal, signature, QVariant::fromValue(arguments)});
}

QList<std::pair<QString, QVariantList>> mockCalls(QDBusConnection bus, const QString& service, const QString& path)
{
    const QDBusMessage reply =
        callOrFail(bus, service, path, QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetCalls"));
    QList<std::pair<QString, QVariantList>> calls;
    if (reply.arguments().isEmpty()) return calls;
    // a(tsav): time, method name, arguments.
    const QDBusArgument array = reply.arguments().first().value<QDBusArgument>();
    // Reading works on a const QDBusArgument, whose begin and end calls walk through the received
    // data. Each begin needs its matching end before the next outer element can be read.
    array.beginArray();
    while (!array.atEnd()) {
        quint64 time = 0;
        QString method;
        QVariantList arguments;
        array.beginStructure();
        // The time is not used, but the fields of a structure can only be read in order.
        array >> time >> method;
        array.beginArray();
        while (!array.atEnd()) {
            // Each element is a D-Bus variant, so it is read as a QDBusVariant and then unwrapped
            // to the plain value that tests compare with.
            QDBusVariant value;
            array >> value;
            QVariant v = value.variant();
            arguments << v;
        }
        array.endArray();
        array.endStructure();
        calls.append({method, arguments});
    }
    array.endArray();
    return calls;
}

} // namespace apptest
