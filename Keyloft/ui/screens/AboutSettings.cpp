/*
 * Builds the About page once, in the constructor, from the application's name and version and the
 * build constants; nothing here updates it later. A group box holds the icon, names, description
 * and two link rows, with a notice line below it. linkLabel() decides for each address whether it
 * becomes a clickable link or plain text.
 */
#include "Keyloft/ui/screens/AboutSettings.h"

#include <QDate>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "AppInfo.h"
#include "Keyloft/model/AppSettings.h"
#include "Keyloft/ui/controls/Icons.h"
#include "Keyloft/ui/controls/Theme.h"

namespace keyloft {

namespace {
// A link that shows `text` and opens `url` in the browser; plain text when there is no address.
QLabel* linkLabel(const QString& text, const QString& url, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    const QUrl address(url);
    if (address.isValid() && !address.scheme().isEmpty()) {
        // Both values go in through one arg() call, so a "%2F" in the encoded address is not taken
        // for the second placeholder.
        label->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                           .arg(QString::fromUtf8(address.toEncoded()).toHtmlEscaped(), text.toHtmlEscaped()));
        label->setOpenExternalLinks(true);
        label->setTextInteractionFlags(Qt::TextBrowserInteraction);
        // The pointing hand while the pointer is over the link.
        label->setCursor(Qt::PointingHandCursor);
    } else {
        // Still escaped, since the label is in rich text mode here too.
        label->setText(text.toHtmlEscaped());
    }
    label->setAccessibleName(text);
    return label;
}
} // namespace

AboutSettings::AboutSettings(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("aboutSettings"));
    const QString appName = AppSettings::appName();
    const QString makerName = QString::fromUtf8(appinfo::makerName);
    const QString productURL = QString::fromUtf8(appinfo::productURL);

    auto* column = new QVBoxLayout(this);
    auto* section = new QGroupBox(this);
    auto* form = new QFormLayout(section);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* icon = new QLabel(section);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    // Asks for 64 logical pixels at the screen's scale: a ratio of 2 gives up to 128 device
    // pixels.
    icon->setPixmap(Icons::applicationIcon().pixmap(QSize(64, 64), devicePixelRatioF()));
    icon->setFixedSize(64, 64);
    // QIcon may return a smaller pixmap than requested; scaling makes it fill the 64-pixel square.
    icon->setScaledContents(true);
    icon->setAccessibleName(tr("%1 icon").arg(appName));
    header->addWidget(icon);
    auto* names = new QVBoxLayout;
    names->setSpacing(5);
    auto* name = new QLabel(appName, section);
    name->setObjectName(QStringLiteral("aboutName"));
    name->setFont(Theme::systemFont(18, QFont::DemiBold));
    names->addWidget(name);
    auto* version = new QLabel(tr("Version %1").arg(AppSettings::appVersion()), section);
    version->setObjectName(QStringLiteral("aboutVersion"));
    Theme::setForeground(version, Theme::Role::secondary);
    names->addWidget(version);
    header->addLayout(names, 1);
    form->addRow(header);

    auto* description =
        new QLabel(tr("%1 is a tray password manager for KDBX (KeePass) databases.").arg(appName), section);
    description->setObjectName(QStringLiteral("aboutDescription"));
    description->setWordWrap(true);
    form->addRow(description);

    auto* author = linkLabel(makerName, QString::fromUtf8(appinfo::makerURL), section);
    author->setObjectName(QStringLiteral("aboutAuthor"));
    form->addRow(tr("Author"), author);
    auto* website = linkLabel(productURL, productURL, section);
    website->setObjectName(QStringLiteral("aboutWebsite"));
    form->addRow(tr("Website"), website);
    column->addWidget(section);

    // The year is read when the page is built. The maker's name goes in last, so a percent sign in
    // it is not expanded.
    auto* footer = new QLabel(tr("© %1 %2").arg(QDate::currentDate().year()).arg(makerName), this);
    footer->setObjectName(QStringLiteral("aboutNotice"));
    footer->setFont(Theme::callout());
    Theme::setForeground(footer, Theme::Role::secondary);
    column->addWidget(footer);
    // Takes the spare height, keeping the content at the top.
    column->addStretch(1);
}

} // namespace keyloft
