/*
 * Shows a critical message box whose text first has its line breaks converted.
 */
#include "gui/main/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

namespace quarn {

QString BoxText(const std::string& text)
{
    QString box = QString::fromStdString(text);
    // Only this order of the two characters is replaced: "a\n\rb" becomes "a\nb".
    box.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    return box;
}

void ShowErrorMessageBox(const std::string& caption, const std::string& text)
{
    QMessageBox::critical(QApplication::activeWindow(), QString::fromStdString(caption), BoxText(text));
}

} // namespace quarn
