#pragma once

#include <string>
#include <vector>

#include <QString>

namespace keyloft {

// Small text conversions shared by the sheets.
class FormText {
public:
    // Spaces and tabs removed from both ends; line breaks stay.
    static QString trimmedBlanks(const QString& text);
    // A group path as the pickers show it: its names joined with " / ".
    static QString pathText(const std::vector<std::string>& path);
};

} // namespace keyloft
