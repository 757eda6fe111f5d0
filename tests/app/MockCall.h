#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantList>

namespace apptest {

// Calls a method and records a test failure unless it answers without an error.
QDBusMessage callOrFail(QDBusConnection bus, const QString& service, const QString& path, const QString& interface,
                        const QString& method, const QVariantList& arguments = {});

// Has a python3-dbusmock object emit a real signal from its own bus name.
void emitFromMock(QDBusConnection bus, const QString& service, const QString& path, const QString& interface,
                  const QString& signal, const QString& signature, const QVariantList& arguments);

// The calls a python3-dbusmock object has recorded, as method names with their arguments.
QList<std::pair<QString, QVariantList>> mockCalls(QDBusConnection bus, const QString& service, const QString& path);

} // namespace apptest
