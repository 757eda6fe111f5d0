#include "EditingFixture.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QUrl>

#include "DatabaseFixtures.h"
#include "KDBX/container/KDBXCredentials.h"

namespace uitest {

QString EditingFixture::writeRawDatabase(const std::string& fileName, const std::string& rootBody,
                                         std::vector<kdbx::KDBXBinary> binaries)
{
    const QString location = path(fileName);
    testsupport::load(testsupport::database(rootBody), kdbx::KDBXInnerStreamCipher::none, {}, testsupport::header4(),
                      std::move(binaries))
        .save(location.toStdString());
    return location;
}

void EditingFixture::openDatabase(const QString& location)
{
    ASSERT_FALSE(settings->rememberDatabase(QUrl::fromLocalFile(location)).has_value());
    unlock();
}

kdbx::KDBXDatabase EditingFixture::reopen(const QString& location, const std::string& password,
                                          const std::optional<std::string>& keyFile)
{
    std::optional<kdbx::SecureString> secret;
    if (!password.empty()) secret = kdbx::SecureString(password);
    std::optional<std::filesystem::path> key;
    if (keyFile) key = *keyFile;
    return kdbx::KDBXDatabase::open(location.toStdString(), kdbx::KDBXCredentials(secret, key));
}

FileDialogAnswer::FileDialogAnswer(std::function<void(QFileDialog&)> answer)
    : answer_(std::move(answer)), timer_(new QTimer)
{
    timer_->setInterval(10);
    QObject::connect(timer_, &QTimer::timeout, [this] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (!dialog || !dialog->isVisible()) continue;
            timer_->stop();
            answered_ = true;
            // An answer the dialog does not take fails the test instead of leaving it waiting;
            // set first, as the answer itself may sit in a warning the dialog raises.
            QTimer::singleShot(5000, dialog, [dialog] {
                if (!dialog->isVisible()) return;
                ADD_FAILURE() << "the file dialog stayed open after its answer";
                if (auto* above = qobject_cast<QDialog*>(QApplication::activeModalWidget()); above && above != dialog)
                    above->reject();
                dialog->reject();
            });
            answer_(*dialog);
            return;
        }
    });
    timer_->start();
}

void acceptWith(QFileDialog& dialog, const QString& file)
{
    // Typed into the name box: selectFile() leaves that box alone while it has the focus and
    // then depends on the folder being listed, which happens on another thread.
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(file);
    // QFileDialog::accept() is protected; QDialog's is the same virtual call.
    static_cast<QDialog&>(dialog).accept();
}

FileDialogAnswer::~FileDialogAnswer()
{
    delete timer_;
}

} // namespace uitest
