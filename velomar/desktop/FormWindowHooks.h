#pragma once
// The desktop steps that are built so far, installed by the program with a
// display: the preferences dialog and the schedule with its message box.
#include "desktop/UnitDesktopHooks.h"

class TWindowHooks : public TDesktopHooks {
public:
    void CheckScheduledStart() override;
    void CheckScheduledHangUp() override;
    void AllJobsDone() override;
    void ShowPreferences() override;
};
