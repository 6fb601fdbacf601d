/*
 * Shows the progress of a job through the IProgressView calls. The job sets the text, the maximum
 * and the position, and calls ProcessEvents to let the window repaint while it works. Both ways
 * for the user to dismiss the window are blocked until CloseView sets FEnableClose.
 */
#include "gui/main/ProgressForm.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

namespace quarn {

// CustomizeWindowHint turns off the default title bar buttons, and no close button is asked for.
TProgressForm::TProgressForm()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowStaysOnTopHint),
      FStatusLabel(new QLabel(this)), FGauge(new QProgressBar(this))
{
    setWindowTitle(QString::fromUtf8("Статус операции"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FStatusLabel);
    layout->addWidget(FGauge);
    layout->setSizeConstraint(QLayout::SetFixedSize); // a single, fixed border
    FGauge->setMinimumWidth(360);
    FGauge->setTextVisible(false);
    FGauge->setRange(0, 0);
    FGauge->setValue(0);
}

void TProgressForm::ShowView()
{
    show();
    raise();
}

void TProgressForm::SetStatusText(const std::string& text) { FStatusLabel->setText(QString::fromStdString(text)); }

// Zero becomes 1, and anything above INT_MAX is cut to it, as the gauge counts in int.
void TProgressForm::SetMaximum(uint32_t maximum)
{
    // A range of 0..0 would show Qt's busy animation; an empty gauge is meant.
    FGauge->setRange(0, static_cast<int>(std::clamp<uint32_t>(maximum, 1, INT_MAX)));
}

void TProgressForm::SetPosition(uint32_t position)
{
    // Capped because QProgressBar ignores a value outside its range, which would leave the gauge
    // at its old place.
    FGauge->setValue(static_cast<int>(std::min<uint32_t>(position, static_cast<uint32_t>(FGauge->maximum()))));
}

void TProgressForm::ProcessEvents() { QCoreApplication::processEvents(); }

void TProgressForm::CloseView()
{
    // Must precede close(), whose event would otherwise be ignored.
    FEnableClose = true;
    close();
}

void TProgressForm::closeEvent(QCloseEvent* event)
{
    if (FEnableClose)
        event->accept();
    else
        event->ignore();
}

// Esc calls this directly without a close event, so the flag is checked here too.
void TProgressForm::reject()
{
    if (FEnableClose)
        QDialog::reject();
}

} // namespace quarn
