#include "tests/gui/devices/GuiTestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace quarn::test {

namespace {

QApplication* gApplication = nullptr;

class TApplicationEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        delete gApplication;
        gApplication = nullptr;
    }
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new TApplicationEnvironment);

} // namespace

QApplication& OffscreenApplication()
{
    // One application object in a process: a test's main window may have
    // made it already.
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *existing;
    static int argc = 1;
    static char name[] = "quarn_gui_devices_tests";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0); // an X server only when a test asks for one
    gApplication = new QApplication(argc, argv);
    return *gApplication;
}

} // namespace quarn::test
