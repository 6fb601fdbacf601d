#pragma once
// The main window of the windowed run. Closing it ends the run.
#include <QMainWindow>

namespace quarn {

class TMainForm : public QMainWindow {
public:
    TMainForm();

protected:
    void closeEvent(QCloseEvent* event) override;
};

} // namespace quarn
