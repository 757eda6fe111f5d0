#include "Keyloft/ui/shell/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>

// The translations are resources of a static library, whose initializer the linker would drop.
static void initTranslationResources()
{
    Q_INIT_RESOURCE(keyloft_translations);
}

namespace keyloft {

Translations::Translations(const QLocale& locale)
{
    initTranslationResources();
    for (const QString& name : locale.uiLanguages()) {
        // "de-DE" and "de_DE" alike; the loader also tries "keyloft_de" for "keyloft_de_DE".
        const QString underscored = QString(name).replace(u'-', u'_');
        if (QLocale(underscored).language() == QLocale::English) break;
        if (!own_.load(QStringLiteral("keyloft_") + underscored, directory())) continue;
        language_ = own_.language();
        QCoreApplication::installTranslator(&own_);
        // Qt's own texts in the same language, where the system has them (qt6-translations-l10n).
        if (qt_.load(QStringLiteral("qtbase_") + underscored, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(&qt_);
        break;
    }
}

Translations::~Translations()
{
    QCoreApplication::removeTranslator(&qt_);
    QCoreApplication::removeTranslator(&own_);
}

QString Translations::directory()
{
    return QStringLiteral(":/i18n");
}

} // namespace keyloft
