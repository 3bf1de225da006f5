// NetworkManager and logind over a private system bus with dbusmock's
// templates: the phone book, dialling the named profile, hanging up only
// dial-up connections, power-off and reboot, and no service at all.
#include "platform/dbus/DialUp.h"
#include "platform/dbus/SystemPower.h"
#include "platform/dbus/testing/ServiceMocks.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace platform::testing;

namespace {

// One private bus and one set of profiles serve the whole suite, so active connections from
// earlier tests stay active. Each test gets a new NetworkManagerDialUp, so DialConnection starts
// empty in every test.
class SystemServicesTest : public ::testing::Test {
protected:
    // If the daemon did not start, the ASSERT returns early; `bus` is then set but not started,
    // and SetUp skips each test instead of failing it.
    static void SetUpTestSuite() {
        App();
        bus = new PrivateSystemBus;
        ASSERT_TRUE(bus->Started());
        ASSERT_TRUE(StartServiceMocks(*bus));
        // The order of these calls is the order the phone-book test expects EntryNames to report.
        ethernet = AddProfile(*bus, "Wired", "802-3-ethernet");
        mobile = AddProfile(*bus, "Mobile Provider", "gsm");
        dsl = AddProfile(*bus, "Home DSL", "pppoe");
        // The two Bluetooth profiles differ only in their Bluetooth type: "dun" counts as dial-up
        // for HangUpAll, "panu" does not.
        phone = AddProfile(*bus, "Phone", "bluetooth", "dun");
        pan = AddProfile(*bus, "Tablet", "bluetooth", "panu");
        vpn = AddProfile(*bus, "Office VPN", "vpn");
    }
    static void TearDownTestSuite() {
        delete bus;
        bus = nullptr;
    }
    // Clears the recorded calls so each test sees only the method calls it caused.
    void SetUp() override {
        if (!bus || !bus->Started()) GTEST_SKIP() << "no private bus";
        ClearCalls(*bus);
    }

    static PrivateSystemBus* bus;
    static std::string ethernet, mobile, dsl, phone, pan, vpn;
    platform::NetworkManagerDialUp nm;
};

PrivateSystemBus* SystemServicesTest::bus = nullptr;
std::string SystemServicesTest::ethernet, SystemServicesTest::mobile, SystemServicesTest::dsl,
    SystemServicesTest::phone, SystemServicesTest::pan, SystemServicesTest::vpn;

} // namespace

TEST_F(SystemServicesTest, PhoneBookListsTheProfilesInTheServicesOrder) {
    EXPECT_EQ(nm.EntryNames(), (std::vector<std::string>{"Wired", "Mobile Provider", "Home DSL",
                                                         "Phone", "Tablet", "Office VPN"}));
}

// Covers three cases: an exact name, an unknown name that must not activate anything, and "home
// dsl", which differs from "Home DSL" only in letter case.
TEST_F(SystemServicesTest, DialActivatesTheNamedProfileOnly) {
    const platform::DialUp::Result r = nm.Dial("Office VPN", 10000);
    EXPECT_EQ(r.Status, platform::DialUp::Outcome::Connected) << r.Reason;
    // ActivateConnection's first argument is the profile's path, so this one-element list shows
    // that only the VPN profile was activated.
    EXPECT_EQ(NetworkCalls(*bus, "ActivateConnection"), std::vector<std::string>{vpn});
    EXPECT_FALSE(nm.DialConnection().empty());

    // Later checks then count only calls from the second and third dials.
    ClearCalls(*bus);
    EXPECT_EQ(nm.Dial("Nowhere", 10000).Status, platform::DialUp::Outcome::NoEntry);
    EXPECT_TRUE(NetworkCalls(*bus, "ActivateConnection").empty());
    EXPECT_EQ(nm.Dial("home dsl", 10000).Status, platform::DialUp::Outcome::Connected);
    EXPECT_EQ(NetworkCalls(*bus, "ActivateConnection"), std::vector<std::string>{dsl});
}

TEST_F(SystemServicesTest, RefusedDialGivesTheServicesReason) {
    // The mock's ActivateConnection is replaced by one that raises with this text, and Reason must
    // carry it word for word.
    FailActivation(*bus, "No suitable device found for this connection.");
    const platform::DialUp::Result r = nm.Dial("Mobile Provider", 10000);
    // Restored at once so later tests of the suite activate normally.
    RestoreActivation(*bus);
    EXPECT_EQ(r.Status, platform::DialUp::Outcome::Failed);
    EXPECT_EQ(r.Reason, "No suitable device found for this connection.");
}

// Five connections are made active directly on the mock. Mobile, DSL and the "dun" phone are
// dial-up kinds; wired and the "panu" tablet are not. The dialled VPN is added to the dial-up set.
TEST_F(SystemServicesTest, HangUpTakesDownDialUpKindsAndTheDialledOneOnly) {
    std::vector<std::string> dialUp, other;
    int n = 100;
    for (const std::string& p : {ethernet, mobile, dsl, phone, pan}) {
        // The name only has to be distinct for each connection: "100" to "104".
        const std::string active = MakeActive(*bus, p, std::to_string(n++));
        (p == mobile || p == dsl || p == phone ? dialUp : other).push_back(active);
    }
    ASSERT_EQ(nm.Dial("Office VPN", 10000).Status, platform::DialUp::Outcome::Connected);
    // A VPN is not a dial-up kind, so it can only go down because Dial brought it up.
    dialUp.push_back(nm.DialConnection());
    nm.HangUpAll();
    // Connections dialled by earlier tests of the suite go down too.
    const std::vector<std::string> down = NetworkCalls(*bus, "DeactivateConnection");
    // Checks membership rather than equality because connections dialled by earlier tests are also
    // taken down.
    for (const std::string& a : dialUp)
        EXPECT_NE(std::find(down.begin(), down.end(), a), down.end()) << a;
    // Not the wired connection, nor a Bluetooth network that is not dial-up.
    for (const std::string& a : other)
        EXPECT_EQ(std::find(down.begin(), down.end(), a), down.end()) << a;
}

TEST_F(SystemServicesTest, PowerOffAndRebootAreAskedNotInteractively) {
    platform::LogindPower power;
    std::string error;
    EXPECT_TRUE(power.PowerOff(error)) << error;
    EXPECT_TRUE(power.Reboot(error)) << error;
    // Both requests pass false for interactive, which the mock records and Python prints as "0".
    EXPECT_EQ(LogindCalls(*bus, "PowerOff"), std::vector<std::string>{"0"});
    EXPECT_EQ(LogindCalls(*bus, "Reboot"), std::vector<std::string>{"0"});
}

TEST_F(SystemServicesTest, RefusedPowerOffGivesItsReason) {
    // Makes the mock's PowerOff raise AccessDenied, so the reply has both a message and an error
    // name; `error` must be the message.
    SetMethod(*bus, "org.freedesktop.login1", "/org/freedesktop/login1",
              "org.freedesktop.login1.Manager", "PowerOff", "b", "",
              "raise dbus.exceptions.DBusException('Access denied', "
              "name='org.freedesktop.DBus.Error.AccessDenied')");
    platform::LogindPower power;
    std::string error;
    EXPECT_FALSE(power.PowerOff(error));
    EXPECT_EQ(error, "Access denied");
    SetMethod(*bus, "org.freedesktop.login1", "/org/freedesktop/login1",
              "org.freedesktop.login1.Manager", "PowerOff", "b", "", "");
}

// Needs no fixture: the address names a socket in a fresh temp folder that was never created, so
// every connection fails. Each operation opens its own connection, so the new address takes effect
// at once.
TEST(SystemServicesAbsent, WithoutTheServiceNothingIsListedOrDialled) {
    App();
    TempDir dir;
    const std::string address = "unix:path=" + dir.File("none");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    platform::NetworkManagerDialUp nm;
    EXPECT_TRUE(nm.EntryNames().empty());
    // NoEntry, not Failed: with no service the phone book is empty and nothing is dialled.
    EXPECT_EQ(nm.Dial("Mobile Provider", 1000).Status, platform::DialUp::Outcome::NoEntry);
    nm.HangUpAll(); // nothing to do, nothing thrown
    std::string error;
    EXPECT_FALSE(platform::LogindPower().PowerOff(error));
    EXPECT_FALSE(error.empty());
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}
