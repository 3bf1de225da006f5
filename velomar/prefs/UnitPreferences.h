#pragma once
// What the preferences dialog edits, apart from its widgets: the settings of
// section "Main" in the order OK writes them, the values assumed for absent
// keys, the spin-field and time-of-day readings, the dependent-field rules and
// the rows of the language list.
#include <string>
#include <vector>

enum class TPrefKind {
    Text,  // written as it stands (ports and extensions unchecked)
    Spin,  // integer 1..15
    Bool,  // the settings file's boolean
    Time,  // time of day, stored "hh:mm"
    Entry, // a dial-up entry name, empty when none is selected
};

struct TPrefSetting {
    const char* Key; // in section "Main"
    TPrefKind Kind;
    const char* Absent;  // the value the dialog shows for an absent key
    const char* Control; // the control's name in the dialog
};

// Every setting of the dialog, in the order SaveSettings writes them.
const std::vector<TPrefSetting>& PrefSettings();
// The position of `key` in PrefSettings(); -1 when the dialog has no such key.
int PrefIndex(const std::string& key);

// A spin field's text as its value: a number outside 1..15 goes to the nearer
// bound, text that is not a number counts as 1.
int ClampSpin(const std::string& text);

// One value per entry of PrefSettings(), as the controls hold it: booleans
// "1"/"0", spins as decimal 1..15, times "hh:mm", texts as stored.
using TPrefValues = std::vector<std::string>;

// Reads every setting from SettingsFile, absent keys taking the Absent value.
// A stored time that cannot be read shows the Absent time as well.
TPrefValues LoadPreferences();
// Writes every setting in the table's order, then flushes the settings file.
void SavePreferences(const TPrefValues& values);

// The first opening of the dialog: true (and "WebControl.Installed" written
// as set) when the flag was not set yet.
bool TakeFirstOpening();

// A check box and the controls that depend on it: they are locked (read-only,
// or disabled when `Disable`) while the box's state equals `LockedWhenTicked`.
struct TFieldRule {
    const char* Box;
    std::vector<const char*> Dependents;
    bool LockedWhenTicked;
    bool Disable;
};
const std::vector<TFieldRule>& FieldRules();

// A row of the language list.
struct TLanguageRow {
    int Index;
    std::string Name, Comment, Author;
};
// English (-2), Portuguese (-1), then the INI languages 1..Count.
std::vector<TLanguageRow> LanguageRows();
