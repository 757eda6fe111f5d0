// The composition root: the real desktop adapters, the shared models, the shell.
#include <QClipboard>

#include "core/CoreDumpGuard.h"

#include "model/AppSettings.h"
#include "model/AutoLock.h"
#include "model/Clipboard.h"
#include "model/SecureStore.h"
#include "model/UpdateChecker.h"
#include "model/VaultStore.h"
#include "platform/linux/FileManagerRevealer.h"
#include "platform/linux/FreedesktopNotifier.h"
#include "platform/linux/LibsecretStore.h"
#include "platform/linux/LinuxSleepMonitor.h"
#include "platform/linux/XdgAutostart.h"
#include "ui/shell/AppDelegate.h"
#include "ui/shell/KeyloftApp.h"
#include "ui/shell/SingleInstance.h"

int main(int argc, char** argv) {
    kdbx::CoreDumpGuard::forbidCoreDumps();
    if (const auto answered = keyloft::KeyloftApp::answerCommandLine(argc, argv))
        return *answered;
    keyloft::KeyloftApp app(argc, argv);
    const QStringList arguments = app.launchArguments();

    // A second launch hands its arguments to the running program and ends.
    keyloft::SingleInstance instance(keyloft::SingleInstance::defaultSocketPath());
    if (instance.sendToRunning(arguments))
        return 0;
    instance.listen();

    keyloft::XdgAutostart autostart(QCoreApplication::applicationFilePath());
    keyloft::AppSettings settings(keyloft::AppSettings::standardLocation(), autostart);
    keyloft::LibsecretStore secrets;
    keyloft::SecureStore secureStore(secrets);
    keyloft::Clipboard clipboard(QGuiApplication::clipboard());
    // Listening from startup, so a sleep while the panel was never opened still locks.
    keyloft::LinuxSleepMonitor sleepMonitor;
    keyloft::VaultStore store(settings, clipboard, secureStore);
    new keyloft::AutoLock(store, settings, sleepMonitor); // owned by the store

    keyloft::FreedesktopNotifier notifier(keyloft::AppSettings::appName());
    keyloft::FileManagerRevealer revealer;
    keyloft::UpdateChecker updateChecker(settings.store(), notifier, revealer);
    updateChecker.setAutomaticallyDownloads(settings.automaticUpdates());
    QObject::connect(&settings, &keyloft::AppSettings::automaticUpdatesChanged, &updateChecker,
                     [&] { updateChecker.setAutomaticallyDownloads(settings.automaticUpdates()); });

    keyloft::AppDelegate delegate(settings, store, secureStore, clipboard, updateChecker);
    QObject::connect(&instance, &keyloft::SingleInstance::argumentsReceived, &delegate,
                     &keyloft::AppDelegate::handleArguments);
    delegate.launch(arguments);
    return app.exec();
}
