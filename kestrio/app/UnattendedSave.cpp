/*
 * Saves a browser's page on the next event-loop turn, then frees its hold on the application and
 * reports the result.
 */
#include "kestrio/app/UnattendedSave.h"

#include "kestrio/app/TerminalSave.h"

#include <QTimer>
#include <iostream>

namespace kestrio {

void UnattendedSave::LoadPage(const platform::DomValue& window) {
    QTimer::singleShot(0, [this, window] {
        CommandLine cl;
        cl.SaveTo = folder_;
        // Standard output carries the messages to the browser.
        const int result = SaveFromTerminal(window, cl, std::cerr, std::cerr);
        if (KesAppInstance) KesAppInstance->ReleaseExtraHold();
        if (OnDone) OnDone(result);
    });
}

} // namespace kestrio
