// The vault store wired as the application wires it, with its settings in a temporary folder.
#pragma once

#include <filesystem>
#include <stdexcept>

#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QUrl>

#include "Keyloft/model/AppSettings.h"
#include "Keyloft/model/Clipboard.h"
#include "Keyloft/model/SecureStore.h"
#include "Keyloft/model/VaultStore.h"
#include "Keyloft/platform/linux/LibsecretStore.h"
#include "Keyloft/platform/linux/XdgAutostart.h"

struct BenchStore {
    BenchStore() { qputenv("XDG_CONFIG_HOME", dir.path().toUtf8()); }

    void remember(const std::filesystem::path& database)
    {
        settings.rememberDatabase(QUrl::fromLocalFile(QString::fromStdString(database.string())));
    }
    // Unlocks with the benchmark databases' password and waits for the outcome.
    void unlock()
    {
        store.unlock(QStringLiteral("bench"));
        store.waitForPendingWork();
        if (store.state().kind != keyloft::VaultStore::State::Kind::unlocked) throw std::runtime_error("unlock failed");
    }

    QTemporaryDir dir;
    keyloft::XdgAutostart autostart{QStringLiteral("/usr/bin/keyloft")};
    keyloft::AppSettings settings{dir.path() + QStringLiteral("/Keyloft.ini"), autostart};
    keyloft::Clipboard clipboard{QGuiApplication::clipboard()};
    keyloft::LibsecretStore secrets;
    keyloft::SecureStore secureStore{secrets};
    keyloft::VaultStore store{settings, clipboard, secureStore};
};
