// The General tab's shortcut section: the stored combination, Off, a new combination, and the
// registration problem next to it.
#include <QKeySequenceEdit>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "Keyloft/model/AppSettings.h"
#include "Keyloft/ui/screens/GeneralSettings.h"
#include "Keyloft/ui/screens/GlobalShortcutSection.h"
#include "UiFixture.h"

using namespace uitest;

TEST_F(UiFixture, TheShortcutSectionShowsChangesAndTurnsOffTheShortcut)
{
    keyloft::GeneralSettings general(*settings, *store);
    general.show();
    auto* field = general.findChild<QKeySequenceEdit*>(QStringLiteral("globalShortcut"));
    auto* status = general.findChild<QLabel*>(QStringLiteral("globalShortcutStatus"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->keySequence(), QKeySequence(QStringLiteral("Ctrl+Alt+K")));
    EXPECT_FALSE(status->isVisible());
    EXPECT_TRUE(general.findChild<QLabel*>(QStringLiteral("globalShortcutHint"))->text().contains("keyloft --toggle"));

    settings->setGlobalShortcutStatus(QStringLiteral("Another program already uses this shortcut."));
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->text(), QStringLiteral("Another program already uses this shortcut."));

    // A new combination typed into the field is stored when the field finishes.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_F9, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_COMPARE_WITH_TIMEOUT(settings->globalShortcut(), QStringLiteral("Ctrl+Shift+F9"), 3000);

    button(&general, QStringLiteral("Turn the shortcut off"))->click();
    EXPECT_EQ(settings->globalShortcut(), QString());
    EXPECT_TRUE(field->keySequence().isEmpty());
    EXPECT_FALSE(status->isVisible()) << "no problem to report for a shortcut that is off";
}
