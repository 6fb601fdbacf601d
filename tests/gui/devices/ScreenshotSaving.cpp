#include "tests/gui/devices/ScreenshotSaving.h"

#include "gui/devices/FormDialog.h"

#include <QApplication>
#include <QTabWidget>
#include <QWidget>
#include <cstdio>

namespace quarn {

void SaveScreenshot(QWidget& window, const std::string& folder, const std::string& name, bool fitContents)
{
    window.show();
    if (fitContents)
        window.adjustSize();
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    const std::string path = folder + "/" + name + ".png";
    if (!window.grab().save(QString::fromStdString(path)))
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
    else
        std::printf("%s\n", path.c_str());
    window.hide();
}

void SavePageScreenshots(TFormDialog& dialog, const std::string& folder, const std::string& name)
{
    auto* tabs = dialog.findChild<QTabWidget*>("PageControl");
    const int pages = tabs ? tabs->count() : 1;
    for (int i = 0; i < pages; ++i) {
        if (tabs)
            tabs->setCurrentIndex(i);
        SaveScreenshot(dialog, folder, pages == 1 ? name : name + "-" + std::to_string(i + 1));
    }
}

} // namespace quarn
