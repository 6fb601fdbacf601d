#pragma once
// A Qt application on the offscreen platform for the dialog tests, made once.
#include <QApplication>
#include <cstdlib>

namespace quarn::test {

inline QApplication& OffscreenApplication()
{
    static int argc = 1;
    static char name[] = "quarn_gui_devices_tests";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0); // an X server only when a test asks for one
    static QApplication application(argc, argv);
    return application;
}

} // namespace quarn::test
