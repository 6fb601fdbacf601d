#pragma once
// A Qt application on the offscreen platform for the dialog tests, made on
// first use and taken down after the last test of the program: at exit Qt's
// own globals may already be gone, and its clean-up would touch them.
#include <QApplication>

namespace quarn::test {

QApplication& OffscreenApplication();

} // namespace quarn::test
