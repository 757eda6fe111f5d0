/*
 * Asks the desktop's file manager over the session bus to show a file selected, and opens the
 * file's folder instead when the bus is not connected or the call fails. Nothing waits for the
 * answer.
 */
#include "Keyloft/platform/linux/FileManagerRevealer.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace keyloft {

FileManagerRevealer::FileManagerRevealer(QObject* parent) : QObject(parent), session_(QDBusConnection::SessionBus) {}

void FileManagerRevealer::reveal(const QString& filePath)
{
    const QFileInfo file(filePath);
    // Both go out as file: URLs, never as bare paths, so no name can read as an option.
    const QUrl fileURL = QUrl::fromLocalFile(file.absoluteFilePath());
    const QUrl folderURL = QUrl::fromLocalFile(file.absolutePath());
    if (!session_.get().isConnected()) {
        QDesktopServices::openUrl(folderURL);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{fileURL.toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(session_.get().asyncCall(call), this);
    // The folder is captured by value because this runs after reveal() has returned. With the
    // revealer as context object, the handler is dropped if the revealer is destroyed first.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [folderURL](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        if (finished->isError()) QDesktopServices::openUrl(folderURL);
    });
}

} // namespace keyloft
