/*
 * Connects the desktop hooks to the main window. Schedule checks run with an adapter that shows
 * dial errors in a critical message box and refreshes FrmMain's job list. Finished jobs and the
 * preferences dialog are passed to the global functions.
 */
#include "desktop/FormWindowHooks.h"

#include "desktop/FormMain.h"
#include "desktop/UnitSchedule.h"
#include "desktop/UnitScreenTexts.h"
#include "prefs/FormPreferences.h"

#include <QMessageBox>

namespace {

// Built on the stack for each check and holds no state; with FrmMain null, the box gets no parent
// and an empty title, and the refresh is skipped.
class TMainScheduleWindow : public TScheduleWindow {
public:
    void ShowDialError(const std::string& text) override {
        QMessageBox::critical(FrmMain, FrmMain ? FrmMain->windowTitle() : QString(),
                              ScreenText(text));
    }
    void RefreshJobList() override {
        if (FrmMain) FrmMain->RefreshJobList(false);
    }
};

} // namespace

void TWindowHooks::CheckScheduledStart() {
    TMainScheduleWindow window;
    ::CheckScheduledStart(window);
}

void TWindowHooks::CheckScheduledHangUp() {
    TMainScheduleWindow window;
    ::CheckScheduledHangUp(window);
}

void TWindowHooks::AllJobsDone() {
    ::AllJobsDone();
}

void TWindowHooks::ShowPreferences() {
    ::ShowPreferences(FrmMain);
}
