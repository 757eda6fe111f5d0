#include "model/Clipboard.h"

#include <QClipboard>
#include <QMimeData>

namespace keyloft {

Clipboard::Clipboard(QClipboard* clipboard, std::chrono::milliseconds second, QObject* parent)
    : QObject(parent), clipboard_(clipboard), second_(second)
{
    clearTimer_.setSingleShot(true);
    connect(clipboard_, &QClipboard::dataChanged, this, [this] {
        // X11 reports changes late: the news that a former owner went away can
        // arrive after our next write. While we own the clipboard it holds our value.
        if (!clipboard_->ownsClipboard()) ++changeCount_;
    });
    connect(&clearTimer_, &QTimer::timeout, this, [this] {
        // Someone else copied meanwhile: their value stays.
        if (changeCount_ == scheduledChangeCount_) clearNow();
    });
}

void Clipboard::copy(const QString& text, bool concealed, int clearAfterSeconds)
{
    clearTimer_.stop();
    auto* data = new QMimeData;
    // Clipboard managers (Klipper and those following it) neither record nor sync such entries.
    if (concealed) data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    data->setText(text);
    // The clipboard selection only: the primary selection would hand the value to any middle click.
    clipboard_->setMimeData(data, QClipboard::Clipboard);
    writtenChangeCount_ = changeCount_;
    if (concealed && clearAfterSeconds > 0) {
        scheduledChangeCount_ = writtenChangeCount_;
        clearTimer_.start(second_ * clearAfterSeconds);
    }
}

void Clipboard::clearIfUnchanged()
{
    if (!holdsOurWrite()) return;
    clearNow();
    clearTimer_.stop();
}

void Clipboard::clearNow()
{
    clipboard_->clear(QClipboard::Clipboard);
    writtenChangeCount_ = changeCount_;
}

} // namespace keyloft
