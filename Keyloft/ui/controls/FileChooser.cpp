/*
 * Runs each file dialog in a nested event loop and returns the chosen path, or nothing. A
 * ModalScope created before the dialog brackets the whole run, so the host window hears of the
 * start before the dialog appears and of the end on every return path. If the window is no
 * ModalHost, the scope does nothing.
 */
#include "Keyloft/ui/controls/FileChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

#include "Keyloft/ui/controls/ModalHost.h"

namespace keyloft {

namespace {

// Keeps the window of `widget` from closing while our own dialog has the focus.
class ModalScope {
public:
    explicit ModalScope(QWidget* widget)
        : window_(widget ? widget->window() : nullptr), host_(dynamic_cast<ModalHost*>(window_.data()))
    {
        if (host_) host_->modalStarted();
    }
    ~ModalScope()
    {
        // The window can be destroyed while the dialog's event loop runs. The QPointer is null
        // then, and host_, a plain pointer into the same object, must not be used.
        if (host_ && window_) host_->modalEnded();
    }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

private:
    // Declared before host_, whose initialiser reads it; members are initialised in this order.
    QPointer<QWidget> window_;
    ModalHost* host_;
};

} // namespace

std::optional<QString> FileChooser::databaseToOpen(QWidget* parent)
{
    ModalScope scope(parent);
    QFileDialog dialog(parent ? parent->window() : nullptr, tr("Choose a KeePass database"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(tr("KeePass database (*.kdbx)"));
    dialog.setLabelText(QFileDialog::Accept, tr("Open"));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.size() != 1) return std::nullopt;
    // suffix() is the part after the last dot, so "vault.KDBX" passes the check below and
    // "vault.kdbx.bak" does not.
    const QFileInfo file(files.front());
    // A typed path bypasses the name filter; only .kdbx files may be chosen.
    if (!file.isFile() || file.suffix().compare(QStringLiteral("kdbx"), Qt::CaseInsensitive) != 0) return std::nullopt;
    return file.absoluteFilePath();
}

// No name filter and no suffix check, since a key file may have any name.
std::optional<QString> FileChooser::keyFile(QWidget* parent)
{
    ModalScope scope(parent);
    QFileDialog dialog(parent, tr("Choose a key file"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, tr("Choose"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> FileChooser::newDatabaseLocation(QWidget* parent, const QString& fileName)
{
    ModalScope scope(parent);
    QFileDialog dialog(parent, tr("Where should the new database be saved?"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(tr("KeePass database (*.kdbx)"));
    // Added when the typed name has no suffix: "vault" becomes "vault.kdbx".
    dialog.setDefaultSuffix(QStringLiteral("kdbx"));
    dialog.setLabelText(QFileDialog::Accept, tr("Create"));
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The documents folder may be unset or not exist; the dialog then starts in the home folder.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
    dialog.setDirectory(folder);
    dialog.selectFile(fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace keyloft
