#pragma once

#include <QCoreApplication>
#include <QString>

namespace kdbx {
class KDBXError;
}

namespace keyloft {

// The engine's errors in the language shown. The engine knows no Qt and describes its errors in
// English; the same sentences are the source texts here, so an English program reads exactly what
// the engine says. Details the engine adds (a parser's complaint, a cipher's identifier) stay as given.
class ErrorText {
    Q_DECLARE_TR_FUNCTIONS(keyloft::ErrorText)

public:
    static QString engineError(const kdbx::KDBXError& error);
};

} // namespace keyloft
