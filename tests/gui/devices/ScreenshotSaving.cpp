/*
 * Saves windows as pictures for the screenshot programs. SaveScreenshot handles one window, and
 * SavePageScreenshots calls it once per tab. SelectLongestItem prepares a dialog beforehand by
 * searching a chain of dependent drop-downs.
 */
#include "tests/gui/devices/ScreenshotSaving.h"

#include "gui/devices/FormDialog.h"

#include <QString>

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
    // Handling one event can post others, such as layout and paint, so a single round might grab
    // an unfinished window.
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
    // A dialog without tabs counts as one page and keeps the plain name.
    auto* tabs = dialog.findChild<QTabWidget*>("PageControl");
    const int pages = tabs ? tabs->count() : 1;
    for (int i = 0; i < pages; ++i) {
        if (tabs)
            tabs->setCurrentIndex(i);
        SaveScreenshot(dialog, folder, pages == 1 ? name : name + "-" + std::to_string(i + 1));
    }
}

namespace {

// Down the chain from field Level on, the path to the longest item of the last field.
void Longest(TFormModel& form, const std::vector<std::string>& chain, size_t level, std::vector<int>& path,
             std::vector<int>& best, size_t& bestLength)
{
    TFormField& field = form.Field(chain[level]);
    // A copy, so the loop does not depend on the field while selections change the form.
    const std::vector<std::string> items = field.Items;
    for (size_t i = 0; i < items.size(); ++i) {
        path.push_back(static_cast<int>(i));
        if (level + 1 == chain.size()) {
            const size_t length = QString::fromStdString(items[i]).size();
            // On equal lengths the first item found stays.
            if (length > bestLength) {
                bestLength = length;
                best = path;
            }
        } else {
            // The next field gets its items from this choice, so select before going down.
            form.SelectIndex(chain[level], static_cast<int>(i));
            Longest(form, chain, level + 1, path, best, bestLength);
        }
        path.pop_back();
    }
}

} // namespace

void SelectLongestItem(TFormDialog& dialog, const std::vector<std::string>& chain)
{
    std::vector<int> path, best;
    size_t length = 0;
    // The search leaves its last trial selected, so the best path is applied afterwards, from the
    // top.
    Longest(dialog.Form(), chain, 0, path, best, length);
    for (size_t i = 0; i < best.size(); ++i)
        dialog.Form().SelectIndex(chain[i], best[i]);
}

} // namespace quarn
