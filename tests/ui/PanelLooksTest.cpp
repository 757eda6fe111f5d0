// The unlocked panel drawn in a light and a dark palette; the pictures are kept as artifacts for a
// look by eye, and the colours that must follow the palette are checked.
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include "Keyloft/ui/screens/EntryListView.h"
#include "Keyloft/ui/screens/EntryRow.h"
#include "Keyloft/ui/screens/MenuView.h"
#include "Keyloft/ui/screens/RootView.h"
#include "Keyloft/ui/shell/PanelWindow.h"
#include "UiFixture.h"

using namespace uitest;

namespace {
// Only the roles named here change; the others keep what a default QPalette holds. setColor
// without a colour group fills active, inactive and disabled alike, so the picture does not depend
// on whether the panel is the active window.
QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2e));
    palette.setColor(QPalette::WindowText, QColor(0xec, 0xec, 0xec));
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
    palette.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x36));
    palette.setColor(QPalette::Text, QColor(0xec, 0xec, 0xec));
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3d));
    palette.setColor(QPalette::ButtonText, QColor(0xec, 0xec, 0xec));
    palette.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
    return palette;
}

class PanelLooks : public UiFixture {};
} // namespace

TEST_F(PanelLooks, LightAndDarkFollowThePalette)
{
    settings->setShowGroupNames(true);
    auto mail = makeEntry("Mail", "me@example.org", "mail-pw", "https://mail.example.org");
    mail.notes = "Two-factor codes are in the drawer.";
    writeDatabase({mail, makeEntry("Bank", "owner", "bank-pw"), makeEntry("Chat", "", "chat", "", {"Internet"}),
                   makeEntry("Router", "admin", "r", "http://192.168.1.1", {"Home"})});
    unlock();
    // mkpath also succeeds when the folder is already there. Neither its result nor that of save()
    // is checked, so a picture that cannot be written does not fail the test.
    QDir().mkpath(QStringLiteral(KEYLOFT_UI_ARTIFACTS));
    // QStyleFactory::create hands the style to the caller, hence the unique_ptr. The style is
    // asked for its palette and is never installed in the application.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    const QPalette light = fusion->standardPalette();
    struct Look {
        const char* name;
        QPalette palette;
        bool dark;
    };
    for (const Look& look : {Look{"light", light, false}, Look{"dark", darkPalette(), true}}) {
        SCOPED_TRACE(look.name);
        // The palette is set before the widgets are built, and each pass builds its own root and
        // panel, so nothing is carried over from the other look.
        QApplication::setPalette(look.palette);
        auto* root = new keyloft::RootView(*store, *settings, secureStore, nullptr);
        keyloft::PanelWindow panel(root);
        panel.showAt(QRect(600, 0, 22, 22));
        auto* view = qobject_cast<keyloft::MenuView*>(root->currentScreen());
        ASSERT_NE(view, nullptr);
        view->toggleExpanded(view->list()->rows().at(1)->entry());
        QCoreApplication::processEvents();
        // A single processEvents may leave a delayed layout or repaint pending, so the event loop
        // runs for another 50 ms before the grab.
        QTest::qWait(50);
        const QImage image = panel.grab().toImage();
        image.save(QStringLiteral(KEYLOFT_UI_ARTIFACTS "/panel-%1.png").arg(QString::fromLatin1(look.name)));
        // The grab is measured in device pixels: the 320 wide root plus 2 makes 322, which is 644
        // pixels at a ratio of 2.
        EXPECT_EQ(image.width(), 322 * image.devicePixelRatio());
        // The background is the palette's window colour, and text contrasts with it.
        const QColor background = image.pixelColor(image.width() - 3, image.height() / 2);
        // lightness() runs from 0 to 255, so 128 splits it in half. The dark window colour has 43,
        // 43 and 46, a lightness of about 44, and counts as dark.
        EXPECT_EQ(background.lightness() < 128, look.dark) << background.name().toStdString();
        const QColor text = look.palette.color(QPalette::WindowText);
        // The text colour is read from the palette and the background from the picture. In the
        // dark look that is 236 against about 44, a distance near 192.
        EXPECT_GT(std::abs(text.lightness() - background.lightness()), 120);

        // The entry editor over the list, for a look at a sheet in the same palette.
        view->editEntry(view->list()->rows().at(1)->entry());
        QCoreApplication::processEvents();
        QTest::qWait(50);
        const QImage sheet = panel.grab().toImage();
        sheet.save(QStringLiteral(KEYLOFT_UI_ARTIFACTS "/editor-%1.png").arg(QString::fromLatin1(look.name)));
        EXPECT_EQ(sheet.pixelColor(sheet.width() - 3, sheet.height() / 2).lightness() < 128, look.dark);
    }
    // The palette belongs to the whole application, so the light one is put back for tests that
    // run later in the same process.
    QApplication::setPalette(light);
}
