// What assistive technology is told: combo boxes by their labels, rows' expanded state, each
// copy button once, and which field a reveal button reveals.
#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QToolButton>

#include "Keyloft/ui/controls/ChoicePicker.h"
#include "Keyloft/ui/controls/GroupPicker.h"
#include "Keyloft/ui/controls/RevealableSecureField.h"
#include "Keyloft/ui/screens/EntryRow.h"
#include "UiFixture.h"

using namespace uitest;

namespace {
// Adds nothing to UiFixture; it gives these tests their own suite name and keeps the fixture's
// `store` within reach.
class Accessibility : public UiFixture {};

// The name as Qt's accessibility layer reports it, not the widget's own property, so a name that
// Qt derives counts too. An object with no interface gives "(none)", which fails a comparison with
// readable text.
QString spokenName(QObject* object)
{
    // The interface belongs to Qt's accessibility cache, so callers must not delete it.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Name) : QStringLiteral("(none)");
}
} // namespace

TEST_F(Accessibility, CombosAreNamedByTheirLabelAndValuedByTheirChoice)
{
    keyloft::ChoicePicker lockAfter(QStringLiteral("Lock after"), {{QStringLiteral("5 minutes"), 5}});
    keyloft::GroupPicker group(QStringLiteral("Ungrouped"));
    group.setAccessibleName(QStringLiteral("Group"));
    // The casts give the braced list one element type; two different picker pointers would not
    // deduce.
    for (QComboBox* combo : {static_cast<QComboBox*>(&lockAfter), static_cast<QComboBox*>(&group)}) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(combo);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->text(QAccessible::Name), combo->accessibleName());
        EXPECT_EQ(face->text(QAccessible::Value), combo->currentText());
        EXPECT_EQ(face->role(), QAccessible::ComboBox);
    }
}

TEST_F(Accessibility, AnExpandedRowSaysSoAndOffersEachCopyOnce)
{
    keyloft::EntryRow row(makeEntry("Mail", "me", "pw", "https://example.org"), *store);
    row.show();
    QWidget* toggle = row.findChild<QWidget*>(QStringLiteral("entryToggle"));
    ASSERT_NE(toggle, nullptr);
    // Fetched once and kept: state() is worked out at each call, so the same interface reports the
    // change made by setExpanded() below.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(toggle);
    ASSERT_NE(face, nullptr);
    EXPECT_TRUE(face->state().expandable);
    EXPECT_FALSE(face->state().expanded);
    row.setExpanded(true);
    EXPECT_TRUE(face->state().expanded);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Mail"));

    // Both copy controls stay on screen; assistive technology hears of each value's copy once.
    QStringList announced;
    for (QAbstractButton* candidate : row.findChildren<QAbstractButton*>()) {
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(candidate);
        // Two filters: isVisibleTo() drops buttons hidden within the row, and the `invisible`
        // state drops those that are on screen but withheld from assistive technology.
        if (candidate->isVisibleTo(&row) && button && !button->state().invisible)
            announced << button->text(QAccessible::Name);
    }
    for (const QString& name : {QStringLiteral("Copy username"), QStringLiteral("Copy password")})
        EXPECT_EQ(announced.count(name), 1) << name.toStdString() << ": " << announced.join(u',').toStdString();
}

TEST_F(Accessibility, RevealButtonsNameTheirField)
{
    // The label is lower-cased inside the spoken name ("Repeat password" gives "Show repeat
    // password"), while the tooltip stays the general "Hide password".
    keyloft::RevealableSecureField field(QStringLiteral("Repeat password"), QStringLiteral("repeat"));
    EXPECT_EQ(spokenName(field.revealButton()), QStringLiteral("Show repeat password"));
    field.setRevealed(true);
    EXPECT_EQ(spokenName(field.revealButton()), QStringLiteral("Hide repeat password"));
    EXPECT_EQ(field.revealButton()->toolTip(), QStringLiteral("Hide password"));
}
