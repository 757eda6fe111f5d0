#pragma once

#include <chrono>

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

namespace keyloft {

// Watches the open database's file and its folder (inotify through QFileSystemWatcher: no
// polling, nothing to do while idle). A file written in place, replaced by a rename (what sync
// clients and our own saves do), removed or created again, and a conflict copy appearing beside
// it, all end in one `settled` once nothing has moved for a moment, so a burst of writes or a
// sync client still writing is one change. Whether the content really changed is for the
// receiver to decide: our own saves arrive here too.
class DatabaseWatcher : public QObject {
    Q_OBJECT

public:
    explicit DatabaseWatcher(std::chrono::milliseconds quietPeriod = std::chrono::milliseconds(400),
                             QObject* parent = nullptr);

    // Starts watching `path` (replacing any earlier one); an empty path stops watching.
    void watch(const QString& path);
    const QString& path() const { return path_; }

signals:
    // Something happened to the file or its folder and has been quiet for the quiet period.
    void settled();

private:
    void touched();
    void rearm();

    QFileSystemWatcher watcher_;
    QTimer quiet_;
    QString path_;
};

} // namespace keyloft
