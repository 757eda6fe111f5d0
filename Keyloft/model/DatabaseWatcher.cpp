#include "Keyloft/model/DatabaseWatcher.h"

#include <QFileInfo>

namespace keyloft {

DatabaseWatcher::DatabaseWatcher(std::chrono::milliseconds quietPeriod, QObject* parent) : QObject(parent)
{
    quiet_.setSingleShot(true);
    quiet_.setInterval(quietPeriod);
    connect(&quiet_, &QTimer::timeout, this, [this] {
        rearm();
        emit settled();
    });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &DatabaseWatcher::touched);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &DatabaseWatcher::touched);
}

void DatabaseWatcher::watch(const QString& path)
{
    quiet_.stop();
    if (const QStringList files = watcher_.files(); !files.isEmpty()) watcher_.removePaths(files);
    if (const QStringList folders = watcher_.directories(); !folders.isEmpty()) watcher_.removePaths(folders);
    path_ = path;
    if (path_.isEmpty()) return;
    // The folder sees renames over the file, removals, re-creations and conflict copies; through a
    // symbolic link, the folder of the file it names is where the sync client writes.
    const QFileInfo file(path_);
    watcher_.addPath(file.absolutePath());
    if (const QString target = file.canonicalFilePath(); !target.isEmpty() && target != file.absoluteFilePath())
        watcher_.addPath(QFileInfo(target).absolutePath());
    rearm();
}

void DatabaseWatcher::touched()
{
    if (!path_.isEmpty()) quiet_.start();
}

void DatabaseWatcher::rearm()
{
    // A rename over the file or its removal ends the watch on the old file; the new one is
    // watched from here on, so writes in place to it are seen too.
    if (!watcher_.files().contains(path_) && QFileInfo::exists(path_)) watcher_.addPath(path_);
}

} // namespace keyloft
