// The models need a running Qt application (clipboard, timers, D-Bus), so the tests get their own main.
#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Offscreen unless a test run asks for a real display (test discovery sets nothing).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Keyloft"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
