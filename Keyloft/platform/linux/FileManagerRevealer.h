#pragma once

#include <QObject>

#include "Keyloft/platform/FileRevealer.h"
#include "Keyloft/platform/linux/BusConnection.h"

namespace keyloft {

// org.freedesktop.FileManager1.ShowItems on the session bus; when no file manager
// answers, the file's folder is opened as a file: URL.
class FileManagerRevealer final : public QObject, public FileRevealer {
    Q_OBJECT
public:
    explicit FileManagerRevealer(QObject* parent = nullptr);

    void reveal(const QString& filePath) override;

private:
    BusConnection session_;
};

} // namespace keyloft
