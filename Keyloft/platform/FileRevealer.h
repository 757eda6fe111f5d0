#pragma once

#include <QString>

namespace keyloft {

// Shows a file selected in the desktop's file manager.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    // `filePath` is absolute. Without a file manager that can select it, its folder is opened.
    virtual void reveal(const QString& filePath) = 0;
};

} // namespace keyloft
