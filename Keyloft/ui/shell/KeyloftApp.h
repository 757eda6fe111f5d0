#pragma once

#include <QApplication>
#include <QStringList>

#include <memory>
#include <optional>

class QCommandLineParser;

namespace keyloft {

class Translations;

// The program's application object: named "Keyloft" (so its windows carry that class), with its
// icon, and kept running when its last window closes, since it lives in the tray.
class KeyloftApp : public QApplication {
    Q_OBJECT

public:
    KeyloftApp(int& argc, char** argv);
    ~KeyloftApp() override;

    // Answers --help and --version on standard output before any window system is needed (no
    // display is opened): the exit code then, nothing when the program is to start.
    static std::optional<int> answerCommandLine(int argc, char** argv);

    // The arguments after the program name, file names made absolute against the working directory
    // (they may be handed to an instance running elsewhere).
    QStringList launchArguments() const;

protected:
    bool event(QEvent* event) override;

private:
    // Placeholder and disabled colours derived from whatever scheme is in force.
    void completePalette();
    // The options and arguments the program takes, as --help lists them.
    static void describeCommandLine(QCommandLineParser& parser);

    // The desktop's language, where the program has a translation for it.
    std::unique_ptr<Translations> translations_;
};

} // namespace keyloft
