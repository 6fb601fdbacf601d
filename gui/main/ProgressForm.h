#pragma once
// The progress window: a small stay-on-top window with a status text above
// a gauge. The user cannot close it; the program does when the job ends.
#include "foundation/Progress.h"

#include <QDialog>

class QLabel;
class QProgressBar;

namespace quarn {

class TProgressForm : public QDialog, public IProgressView {
public:
    TProgressForm();

    void ShowView() override;
    void SetStatusText(const std::string& text) override;
    void SetMaximum(uint32_t maximum) override;
    void SetPosition(uint32_t position) override;
    void ProcessEvents() override;
    void CloseView() override;

    bool EnableClose() const { return FEnableClose; }
    QLabel* StatusLabel() const { return FStatusLabel; }
    QProgressBar* Gauge() const { return FGauge; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override; // Esc

private:
    QLabel* FStatusLabel;
    QProgressBar* FGauge;
    bool FEnableClose = false;
};

} // namespace quarn
