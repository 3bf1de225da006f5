#pragma once
// Ending the system's session: power-off and reboot asked of systemd-logind on
// the system bus, not interactively (no prompt for authorisation).
#include <string>

namespace platform {

class SystemPower {
public:
    virtual ~SystemPower() = default;
    // False when the request was refused or could not be made; `error` then
    // holds the reason.
    virtual bool PowerOff(std::string& error) = 0;
    virtual bool Reboot(std::string& error) = 0;
};

// logind's unless another was installed.
SystemPower& CurrentSystemPower();
// Installs `power` (not owned); null restores logind's.
void SetSystemPower(SystemPower* power);

class LogindPower : public SystemPower {
public:
    bool PowerOff(std::string& error) override;
    bool Reboot(std::string& error) override;
};

} // namespace platform
