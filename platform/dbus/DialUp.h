#pragma once
// Dial-up connections of the system: on Linux the connection profiles of
// NetworkManager on the system bus stand for the phone book. Names are UTF-8.
// Without NetworkManager the phone book is empty and nothing is dialled.
#include <string>
#include <vector>

namespace platform {

class DialUp {
public:
    virtual ~DialUp() = default;

    enum class Outcome {
        NoEntry,   // no such entry, or no service to ask: nothing was dialled
        Connected, // the connection is up
        Failed,    // dialled and failed; Reason holds the service's text
    };
    struct Result {
        Outcome Status = Outcome::NoEntry;
        std::string Reason;
    };

    // The entry names in the service's order; empty when it cannot be asked.
    virtual std::vector<std::string> EntryNames() = 0;
    // Connects the entry named `entry` (letter case ignored when no entry has
    // exactly that name) and waits for the result up to
    // `timeoutMs`, running the event loop meanwhile. A connection that did not
    // come up is taken down again.
    virtual Result Dial(const std::string& entry, int timeoutMs) = 0;
    // Takes down every active connection of a dial-up kind (mobile broadband,
    // PPPoE, Bluetooth dial-up) and the one Dial brought up; other network
    // connections stay. Failures are ignored.
    virtual void HangUpAll() = 0;
};

// The dial-up service in use: NetworkManager's unless another was installed.
DialUp& CurrentDialUp();
// Installs `dialUp` (not owned); null restores NetworkManager's.
void SetDialUp(DialUp* dialUp);

// NetworkManager over the system bus (DBUS_SYSTEM_BUS_ADDRESS when set). Each
// operation opens its own connection to the bus, so a bus that was not there
// at the start of the program is found later.
class NetworkManagerDialUp : public DialUp {
public:
    std::vector<std::string> EntryNames() override;
    Result Dial(const std::string& entry, int timeoutMs) override;
    void HangUpAll() override;

    // The active connection Dial brought up last ("" before any dial).
    const std::string& DialConnection() const { return dialConnection_; }

private:
    std::string dialConnection_;
};

} // namespace platform
