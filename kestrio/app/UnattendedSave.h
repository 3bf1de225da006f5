#pragma once
// Stands in for the save dialog when no one is there to press its buttons:
// a page handed over by a browser is saved into a given folder as a terminal
// save does it (links ticked by the selection, stored options, entries that
// fail skipped), then the object is let go. Used when KESTRIO_SAVE_TO names a
// folder, since a browser starts Kestrio without any switch of ours; the
// extension's test runs the whole way from the browser to INDEX.HTM so.
#include "kestrio/app/KesApp.h"

#include <functional>
#include <string>

namespace kestrio {

class UnattendedSave : public IPageReceiver {
public:
    explicit UnattendedSave(std::string folder) : folder_(std::move(folder)) {}
    // Returns at once; the save runs from the event loop, after Start has
    // been answered.
    void LoadPage(const platform::DomValue& window) override;
    // The save's result: 0 when INDEX.HTM was written and relinked.
    std::function<void(int)> OnDone;

private:
    std::string folder_;
};

} // namespace kestrio
