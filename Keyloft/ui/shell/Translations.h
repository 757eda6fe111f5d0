#pragma once

#include <QLocale>
#include <QString>
#include <QTranslator>

namespace keyloft {

// The program's texts and Qt's own (standard buttons, file dialogs, shortcut names) in the user's
// language: the first of the locale's languages that is English or has a translation of ours wins,
// so a desktop that prefers English stays English even when it also lists German. Nothing is
// installed for English, the language the program is written in, nor when no language matches.
// Installed while the object lives.
class Translations {
public:
    explicit Translations(const QLocale& locale = QLocale());
    ~Translations();
    Translations(const Translations&) = delete;
    Translations& operator=(const Translations&) = delete;

    // The translation in use, for example "de"; empty for English.
    QString language() const { return language_; }
    // Where the program's own translations are: compiled in as resources.
    static QString directory();

private:
    QTranslator own_;
    QTranslator qt_;
    QString language_;
};

} // namespace keyloft
