#pragma once
// Follows the state of one NetworkManager active connection: its D-Bus signal
// StateChanged(state, reason) arrives at a slot, and a dial waits in Loop until
// the connection is up or down. In a header of its own so that moc handles it
// with the library's other classes.
#include <QEventLoop>
#include <QObject>

namespace platform::nm {

enum ActiveState : uint {
    Unknown = 0,
    Activating = 1,
    Activated = 2,
    Deactivating = 3,
    Deactivated = 4
};

class ActiveStateWatch : public QObject {
    Q_OBJECT
public:
    uint State = Unknown;
    uint Reason = 0;
    bool Changed = false;
    QEventLoop Loop;

public slots:
    void StateChanged(uint state, uint reason) {
        State = state;
        Reason = reason;
        Changed = true;
        if (state == Activated || state == Deactivated) Loop.quit();
    }
};

} // namespace platform::nm
