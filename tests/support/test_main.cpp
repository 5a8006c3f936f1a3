// The one main of every test executable: an application object on the offscreen
// platform (so widget tests need no display), then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // What a batch keeps beside its state (records of running runs, unsent reports) goes
    // to a folder of this test run, never to the user's own, also from the programs the
    // tests start; a test that looks at it sets its own.
    QTemporaryDir state;
    if (state.isValid()) qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
