#pragma once

#include <ostream>

#include <QString>
#include <QStringList>
#include <QUrl>

// Readable Qt values in gtest failure messages.
inline void PrintTo(const QString& value, std::ostream* out)
{
    *out << '"' << value.toStdString() << '"';
}
inline void PrintTo(const QStringList& value, std::ostream* out)
{
    *out << '[' << value.join(QStringLiteral(", ")).toStdString() << ']';
}
inline void PrintTo(const QUrl& value, std::ostream* out)
{
    *out << value.toString().toStdString();
}
