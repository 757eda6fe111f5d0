// The global shortcut's preference: Ctrl+Alt+K until changed, off as an empty value, and the
// registration outcome kept out of the file.
#include <QSettings>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "Keyloft/model/AppSettings.h"
#include "Keyloft/platform/linux/XdgAutostart.h"
#include "XdgSandbox.h"

using keyloft::AppSettings;

// Each pass changes the setting through one AppSettings object and reads it back through another,
// so a value can only get across by way of the stored file.
TEST(GlobalShortcutSetting, DefaultsChangesAndOffSurviveARestart)
{
    XdgSandbox sandbox;
    keyloft::XdgAutostart autostart{QStringLiteral("/opt/keyloft")};
    struct Case {
        QString set;
        QString stored;
    };
    // The empty value comes second, when a shortcut is already stored. Reading it back must give
    // an empty string and not Ctrl+Alt+K, so "off" stays distinct from "never set".
    const Case cases[] = {{QStringLiteral("Ctrl+Shift+F12"), QStringLiteral("Ctrl+Shift+F12")}, {QString(), QString()}};

    EXPECT_EQ(AppSettings(AppSettings::standardLocation(), autostart).globalShortcut(), QStringLiteral("Ctrl+Alt+K"));
    for (const Case& c : cases) {
        {
            // The inner block destroys this object before the file is read again, as a restart
            // would.
            AppSettings settings(AppSettings::standardLocation(), autostart);
            QSignalSpy changed(&settings, &AppSettings::globalShortcutChanged);
            settings.setGlobalShortcut(c.set);
            EXPECT_EQ(changed.count(), 1);
            settings.setGlobalShortcutStatus(QStringLiteral("Another program already uses this shortcut."));
        }
        AppSettings reread(AppSettings::standardLocation(), autostart);
        EXPECT_EQ(reread.globalShortcut(), c.stored);
        EXPECT_TRUE(reread.globalShortcutStatus().isEmpty());
    }
    // Looks into the file directly, because an empty status after rereading does not by itself
    // show that the key was never written.
    QSettings file(sandbox.iniPath(), QSettings::IniFormat);
    EXPECT_FALSE(file.contains(QStringLiteral("globalShortcutStatus")));
}
