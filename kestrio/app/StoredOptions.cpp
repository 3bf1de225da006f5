/*
 * Reads and writes the ten option values of a TOptions record under OptionKey::Folder in the
 * current user's hive. Load and save go through the same key names, with booleans and integers in
 * their own value types.
 */
#include "kestrio/app/StoredOptions.h"

#include "kestrio/app/KestrioKeys.h"
#include "platform/Registry.h"

namespace kestrio {

void LoadOptions(TOptions& o) {
    platform::Registry reg(platform::RegistryHive::CurrentUser);
    // A missing key leaves every field as it was, defaults included, and the key is not created
    // here.
    if (!reg.OpenKey(OptionKey::Folder, false)) return;
    // Each helper overwrites its field only when the value can be read, so an absent value keeps
    // the field's current content.
    auto str = [&](const char* name, std::string& into) {
        if (auto v = reg.ReadString(name)) into = *v;
    };
    auto boolean = [&](const char* name, bool& into) {
        if (auto v = reg.ReadBool(name)) into = *v;
    };
    auto integer = [&](const char* name, int32_t& into) {
        if (auto v = reg.ReadInteger(name)) into = *v;
    };
    str(OptionKey::DestinationFolder, o.General.DestinationFolder);
    boolean(OptionKey::CreateSubFolder, o.General.CreateSubFolder);
    boolean(OptionKey::ShowPictures, o.General.ShowPictures);
    integer(OptionKey::URLW, o.General.URLW);
    integer(OptionKey::TextW, o.General.TextW);
    boolean(OptionKey::NotExtPic, o.Advanced.NotExtPic);
    boolean(OptionKey::NotKeyPic, o.Advanced.NotKeyPic);
    str(OptionKey::KeyWords, o.Advanced.KeyWords);
    str(OptionKey::Extensions, o.Advanced.Extensions);
    integer(OptionKey::DoWithExtensions, o.Advanced.DoWithExtensions);
    // Empty keywords or extensions, whether stored empty or absent, are replaced by defaults.
    if (o.Advanced.KeyWords.empty()) o.Advanced.KeyWords = "banner advertising";
    if (o.Advanced.Extensions.empty()) o.Advanced.Extensions = "zip exe rar mp3 arj";
    reg.CloseKey();
}

bool SaveOptions(const TOptions& o) {
    platform::Registry reg(platform::RegistryHive::CurrentUser);
    if (!reg.OpenKey(OptionKey::Folder, true)) return false;
    // Writing stops at the first failed value and leaves the later values as they were. CloseKey
    // runs either way, and the result tells whether all ten were written.
    const bool ok = reg.WriteString(OptionKey::DestinationFolder, o.General.DestinationFolder) &&
                    reg.WriteBool(OptionKey::CreateSubFolder, o.General.CreateSubFolder) &&
                    reg.WriteBool(OptionKey::ShowPictures, o.General.ShowPictures) &&
                    reg.WriteInteger(OptionKey::URLW, o.General.URLW) &&
                    reg.WriteInteger(OptionKey::TextW, o.General.TextW) &&
                    reg.WriteBool(OptionKey::NotExtPic, o.Advanced.NotExtPic) &&
                    reg.WriteBool(OptionKey::NotKeyPic, o.Advanced.NotKeyPic) &&
                    reg.WriteString(OptionKey::KeyWords, o.Advanced.KeyWords) &&
                    reg.WriteString(OptionKey::Extensions, o.Advanced.Extensions) &&
                    reg.WriteInteger(OptionKey::DoWithExtensions, o.Advanced.DoWithExtensions);
    reg.CloseKey();
    return ok;
}

} // namespace kestrio
