#include "gui/main/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

namespace quarn {

void ShowErrorMessageBox(const std::string& caption, const std::string& text)
{
    QMessageBox::critical(QApplication::activeWindow(), QString::fromStdString(caption), QString::fromStdString(text));
}

} // namespace quarn
