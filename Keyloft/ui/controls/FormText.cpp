#include "Keyloft/ui/controls/FormText.h"

#include <QStringList>

namespace keyloft {

QString FormText::trimmedBlanks(const QString& text)
{
    const auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString FormText::pathText(const std::vector<std::string>& path)
{
    QStringList names;
    for (const std::string& name : path)
        names.append(QString::fromStdString(name));
    return names.join(QStringLiteral(" / "));
}

QString FormText::nameInSentence(const QString& name)
{
    // A switch the translation sets, as Qt's own layout direction is: a language that keeps the
    // capitals translates this with "keep".
    //: Translate as "keep" when a field's name keeps its capitals inside a sentence (German nouns do).
    const QString rule = tr("lower", "field names in sentences");
    return rule == u"keep" ? name : name.toLower();
}

} // namespace keyloft
