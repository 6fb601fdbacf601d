#include "gui/main/MainForm.h"

#include <QCloseEvent>
#include <QCoreApplication>

namespace quarn {

TMainForm::TMainForm()
{
    setWindowTitle(QString::fromUtf8("OPC сервер"));
    resize(800, 600);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    event->accept();
    QCoreApplication::quit();
}

} // namespace quarn
