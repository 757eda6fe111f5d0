#pragma once

// What the editing sheets' and settings window's tests add to UiFixture: database files written
// from XML (attachments, history and fields the screens never show), reading a file back as
// another program would, and answering the modal file dialogs.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QTimer>

#include "KDBX/container/KDBXDecrypted.h"
#include "KDBX/document/KDBXDatabase.h"
#include "UiFixture.h"

class QFileDialog;

namespace uitest {

class EditingFixture : public UiFixture {
protected:
    // A 4.0 file (AES-KDF, password "pw") whose root group holds `rootBody`.
    QString writeRawDatabase(const std::string& fileName, const std::string& rootBody,
                             std::vector<kdbx::KDBXBinary> binaries = {});
    // Remembers `location` and unlocks it with "pw".
    void openDatabase(const QString& location);
    // Reads the file again from disk.
    static kdbx::KDBXDatabase reopen(const QString& location, const std::string& password = "pw",
                                     const std::optional<std::string>& keyFile = std::nullopt);
    QString path(const std::string& name) const { return QString::fromStdString((dir / name).string()); }
};

// While it lives, answers the next file dialog that opens by running `answer` from inside the
// dialog's modal loop; the answer must accept or reject the dialog.
class FileDialogAnswer {
public:
    explicit FileDialogAnswer(std::function<void(QFileDialog&)> answer);
    ~FileDialogAnswer();
    FileDialogAnswer(const FileDialogAnswer&) = delete;
    FileDialogAnswer& operator=(const FileDialogAnswer&) = delete;

    bool answered() const { return answered_; }

private:
    std::function<void(QFileDialog&)> answer_;
    QTimer* timer_;
    bool answered_ = false;
};

// Types `file` into the dialog and confirms it, as a user would.
void acceptWith(QFileDialog& dialog, const QString& file);

// The first descendant of `root` with this object name that is shown.
template <class T> T* findShown(QWidget* root, const QString& objectName)
{
    const auto found = root->findChildren<T*>(objectName);
    for (T* widget : found) {
        if (widget->isVisibleTo(root)) return widget;
    }
    return nullptr;
}

} // namespace uitest
