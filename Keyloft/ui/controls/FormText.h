#pragma once

#include <string>
#include <vector>

#include <QCoreApplication>
#include <QString>

namespace keyloft {

// Small text conversions shared by the sheets.
class FormText {
    Q_DECLARE_TR_FUNCTIONS(keyloft::FormText)

public:
    // Spaces and tabs removed from both ends; line breaks stay.
    static QString trimmedBlanks(const QString& text);
    // A group path as the pickers show it: its names joined with " / ".
    static QString pathText(const std::vector<std::string>& path);
    // A field's name as it stands inside a sentence ("Show master password"): lower case where the
    // language shown writes it so, as English does; unchanged where it keeps nouns capitalised.
    static QString nameInSentence(const QString& name);
};

} // namespace keyloft
