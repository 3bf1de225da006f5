/*
 * Registers the program in the Windows registry for browser integration and decides which
 * addresses it captures. InstallBrowserMenus first clears earlier entries, then writes a toolbar
 * button, a helper object key, a context-menu entry that points at a script page saved beside the
 * program, and a file type. RemoveBrowserMenus deletes them again, using names recorded in the
 * settings file's integration section. UpdateBrowserIntegration follows the BrowserIntegration
 * setting to switch the protocol monitor and a helper object, and copies the capture settings into
 * the program's own key. MatchesExtensions, ExtractEmbeddedURL and IsExcluded combine in
 * ShouldCapture, which ClipboardCapture applies to clipboard text.
 */
#include "desktop/UnitBrowserIntegration.h"

#include "i18n/UnitLanguageFiles.h"
#include "i18n/UnitLanguageManagement.h"
#include "platform/Cp1252.h"
#include "platform/ProgramPath.h"
#include "platform/Registry.h"
#include "storage/UnitKeys.h"
#include "storage/UnitLogFiles.h"

#include "desktop/UnitPartialFileType.h"
#include "desktop/UnitRoutines.h"

#include <QFile>
#include <QSaveFile>
#include <cctype>
#include <utility>
#include <vector>

const char* const kToolbarButtonGuid = "{7B3E91C4-5A2D-4F60-9E18-C0D4A6B25F31}";
const char* const kHelperObjectA = "{2D8F6A10-B3C7-4E95-8A41-6F0E7C9D1B52}";
const char* const kHelperObjectB = "{2D8F6A11-B3C7-4E95-8A41-6F0E7C9D1B52}";
const char* const kHelperObjectC = "{2D8F6A12-B3C7-4E95-8A41-6F0E7C9D1B52}";
const char* const kDropTargetClassId = "{5C07E2B9-1F84-4D3A-B6E0-92A17D4C8E63}";
const char* const kNetscapeMonitor = "VelomarAPI.NMon";

// Embeds the same identifier text as kToolbarButtonGuid, so the two must be changed together.
const char* const kToolbarButtonKey =
    "\\Software\\Microsoft\\Internet Explorer\\Extensions\\{7B3E91C4-5A2D-4F60-9E18-C0D4A6B25F31}";
const char* const kHelperObjectsKey =
    "\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
const char* const kMenuExtKey = "\\Software\\Microsoft\\Internet Explorer\\MenuExt";
const char* const kNetscapeProtocols =
    "\\Software\\Netscape\\Netscape Navigator\\Automation Protocols";

namespace {

using platform::Registry;
using platform::RegistryHive;
using platform::RegistryType;

// Internet Explorer's class for toolbar buttons that run a program.
const char* const kRunProgramButtonClass = "{1FBA04EE-3024-11D2-8F1F-0000F87ABD16}";

// Each byte is cast to unsigned char before tolower, since passing a negative char value to
// tolower is undefined.
std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A string shorter than the prefix never matches, because compare then sees unequal lengths.
bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The words of a space-separated list, empty ones included.
std::vector<std::string> Words(const std::string& list) {
    // The loop runs one past the end so the last word is flushed. For example, "zip  exe " gives
    // "zip", "", "exe", "". An empty list gives no words at all.
    std::vector<std::string> words;
    if (list.empty()) return words;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= list.size(); ++i)
        if (i == list.size() || list[i] == ' ') {
            words.push_back(list.substr(start, i - start));
            start = i + 1;
        }
    return words;
}

// These readers fall back to an empty string or false when SettingsFile is null, so callers need
// no check of their own.
std::string Setting(const char* key) {
    return SettingsFile ? SettingsFile->ReadString(Section::Main, key, "") : std::string();
}

bool SettingBool(const char* key) {
    return SettingsFile && SettingsFile->ReadBool(Section::Main, key, false);
}

std::string IntegrationValue(const char* key) {
    return SettingsFile ? SettingsFile->ReadString(Section::Integration, key, "") : std::string();
}

// Joins with one backslash, e.g. Child(kMenuExtKey, "Get") gives kMenuExtKey followed by "\Get".
std::string Child(const char* parent, const std::string& name) {
    return std::string(parent) + "\\" + name;
}

// Registry values hold Windows-1252 text; the program's path is the file
// system's UTF-8.
std::string ProgramValue() {
    return platform::Utf8ToCp1252(platform::ProgramPath());
}

// A key's values and sub-keys, kept while the key is recreated.
struct TKeyCopy {
    // A tree that mirrors one key. The name is relative to the parent key; number is used only for
    // Integer values, and text holds Binary bytes and every other type.
    std::string name;
    struct Value {
        std::string name;
        RegistryType type;
        std::string text;
        int32_t number = 0;
    };
    std::vector<Value> values;
    std::vector<TKeyCopy> keys;
};

// Recursive. If the key cannot be opened, the copy holds only its name. Values with no readable
// type are skipped. The child names are gathered before descending, because each recursive call
// reopens the same Registry object on the child's path.
TKeyCopy CopyKey(Registry& reg, const std::string& path, const std::string& name) {
    TKeyCopy copy;
    copy.name = name;
    if (!reg.OpenKey(path, false)) return copy;
    for (const std::string& v : reg.GetValueNames()) {
        const auto type = reg.GetDataType(v);
        if (!type) continue;
        TKeyCopy::Value value{v, *type, {}, 0};
        if (*type == RegistryType::Integer)
            value.number = reg.ReadInteger(v).value_or(0);
        else if (*type == RegistryType::Binary)
            value.text = reg.ReadBinary(v).value_or("");
        else
            value.text = reg.ReadString(v).value_or("");
        copy.values.push_back(std::move(value));
    }
    const std::vector<std::string> children = reg.GetKeyNames();
    for (const std::string& child : children)
        copy.keys.push_back(CopyKey(reg, std::string(path).append("\\").append(child), child));
    reg.CloseKey();
    return copy;
}

// Creates the key, writes its values and closes it before descending, since the children reuse the
// same Registry object. If the key cannot be opened, its whole subtree is skipped. Any type other
// than Integer or Binary is written back as a string.
void RestoreKey(Registry& reg, const std::string& path, const TKeyCopy& copy) {
    if (!reg.OpenKey(path, true)) return;
    for (const TKeyCopy::Value& v : copy.values) {
        if (v.type == RegistryType::Integer)
            reg.WriteInteger(v.name, v.number);
        else if (v.type == RegistryType::Binary)
            reg.WriteBinary(v.name, v.text);
        else
            reg.WriteString(v.name, v.text);
    }
    reg.CloseKey();
    for (const TKeyCopy& child : copy.keys)
        RestoreKey(reg, path + "\\" + child.name, child);
}

// Uses a Registry object of its own and writes the empty-named value, which is the key's default
// value; nothing is written if the key cannot be opened or created.
void WriteKeyDefault(RegistryHive hive, const std::string& path, const std::string& value) {
    Registry reg(hive);
    if (reg.OpenKey(path, true)) reg.WriteString("", value);
}

// QSaveFile writes to a temporary file and replaces the page only on commit, so a failed write
// leaves the old page in place. ScriptGet returns the same static string on both calls, so the
// data pointer and the size agree.
void SaveScriptPage() {
    QSaveFile page(QString::fromStdString(ScriptPageFileName()));
    if (!page.open(QIODevice::WriteOnly)) return;
    page.write(ScriptGet().data(), static_cast<qint64>(ScriptGet().size()));
    page.commit();
}

} // namespace

std::string IconFileName() {
    return platform::FileBesideProgram(".ico");
}

std::string ScriptPageFileName() {
    return platform::FileBesideProgram("Get.htm");
}

// Built once, on first use. AddJob creates the agent object and passes it the address, a comment
// and the current page's address, or shows a message if the object cannot be created. UpToAnchor
// climbs parent elements to the nearest anchor or to Nothing. OnContextMenu takes the element
// under the click point and picks the address and comment by event type. For an image, the alt
// text is the comment and the enclosing anchor's address is used when there is one.
const std::string& ScriptGet() {
    static const std::string page =
        "<SCRIPT LANGUAGE=\"VBScript\">\r\n"
        "Sub AddJob(URL, Comment)\r\n"
        "  On Error Resume Next\r\n"
        "  Dim Agent\r\n"
        "  Set Agent = CreateObject(\"VelomarAPI.Agent\")\r\n"
        "  If Err.Number <> 0 Then\r\n"
        "    MsgBox \"Velomar is not properly installed on this computer!\"\r\n"
        "  Else\r\n"
        "    Agent.AddURL URL, Comment, External.MenuArguments.Document.URL\r\n"
        "  End If\r\n"
        "End Sub\r\n"
        "\r\n"
        "Function UpToAnchor(Element)\r\n"
        "  Set UpToAnchor = Element\r\n"
        "  Do Until UpToAnchor Is Nothing\r\n"
        "    If TypeName(UpToAnchor) = \"HTMLAnchorElement\" Then Exit Do\r\n"
        "    Set UpToAnchor = UpToAnchor.parentElement\r\n"
        "  Loop\r\n"
        "End Function\r\n"
        "\r\n"
        "Sub OnContextMenu()\r\n"
        "  Dim Event, Element, Anchor\r\n"
        "  Set Event = External.MenuArguments.Event\r\n"
        "  Set Element = External.MenuArguments.Document.elementFromPoint(Event.clientX, "
        "Event.clientY)\r\n"
        "  Select Case Event.Type\r\n"
        "    Case \"MenuExtAnchor\"\r\n"
        "      Set Anchor = UpToAnchor(Element)\r\n"
        "      AddJob Anchor.HRef, Anchor.InnerText\r\n"
        "    Case \"MenuExtImage\"\r\n"
        "      If TypeName(Element) = \"HTMLAreaElement\" Then\r\n"
        "        AddJob Element.HRef, Element.Alt\r\n"
        "      Else\r\n"
        "        Set Anchor = UpToAnchor(Element.parentElement)\r\n"
        "        If Anchor Is Nothing Then\r\n"
        "          AddJob Element.HRef, Element.Alt\r\n"
        "        Else\r\n"
        "          AddJob Anchor.HRef, Element.Alt\r\n"
        "        End If\r\n"
        "      End If\r\n"
        "    Case \"MenuExtUnknown\"\r\n"
        "      Set Anchor = UpToAnchor(Element)\r\n"
        "      If Anchor Is Nothing Then\r\n"
        "        AddJob Element.HRef, Element.InnerText\r\n"
        "      Else\r\n"
        "        AddJob Anchor.HRef, Anchor.InnerText\r\n"
        "      End If\r\n"
        "    Case Else\r\n"
        "      MsgBox \"Unknown Event Source \"\"\" & Event.Type & \"\"\"\" & vbCrLf & _\r\n"
        "        \"Please send description of error to support@velomar.example\"\r\n"
        "  End Select\r\n"
        "End Sub\r\n"
        "\r\n"
        "Call OnContextMenu()\r\n"
        "</SCRIPT>\r\n";
    return page;
}

namespace {

// The menu entry names are read from the settings because install stores the localized name, so
// the one recorded is the one deleted even if the language has changed since. An empty name is
// skipped.
void RemoveRegistryEntries() {
    Registry hklm(RegistryHive::LocalMachine);
    hklm.DeleteKey(kToolbarButtonKey);
    hklm.DeleteKey(Child(kHelperObjectsKey, kHelperObjectC));

    Registry hkcu;
    // Both recorded names are cleared, whichever of them is present.
    for (const char* key : {IntegrationKey::Download, IntegrationKey::DownloadAll}) {
        const std::string name = IntegrationValue(key);
        if (!name.empty()) hkcu.DeleteKey(Child(kMenuExtKey, name));
    }

    Registry hkcr(RegistryHive::ClassesRoot);
    hkcr.DeleteKey("\\._");
    hkcr.DeleteKey("\\_Ext");
    // The class key named by the setting is deleted, and then the setting itself, so it is not
    // deleted a second time.
    const std::string shellType = IntegrationValue(IntegrationKey::ShellType);
    if (!shellType.empty()) {
        hkcr.DeleteKey("\\" + shellType);
        if (SettingsFile) SettingsFile->DeleteKey(Section::Integration, IntegrationKey::ShellType);
    }
}

} // namespace

// The registry entries go first, then the partial file type.
void RemoveBrowserMenus() {
    RemoveRegistryEntries();
    RemovePartialFileType();
}

// The optional saveIcon callback receives the icon's path, so the file can be written before any
// key refers to it. Paths written to the registry are converted to Windows-1252 first.
void InstallBrowserMenus(const std::function<void(const std::string&)>& saveIcon) {
    // The desktop's file type is rewritten in place rather than removed
    // first, so that its database is rebuilt only when it changed.
    RemoveRegistryEntries();
    if (saveIcon) saveIcon(IconFileName());
    const std::string icon = platform::Utf8ToCp1252(IconFileName());
    const std::string program = ProgramValue();

    Registry hklm(RegistryHive::LocalMachine);
    // The button's values are written only if the key could be opened or created, and its three
    // texts come from the current language.
    if (hklm.OpenKey(kToolbarButtonKey, true)) {
        hklm.WriteString("CLSID", kRunProgramButtonClass);
        hklm.WriteString("Default Visible", "Yes");
        hklm.WriteString("HotIcon", icon);
        hklm.WriteString("Icon", icon);
        hklm.WriteString("Exec", program);
        hklm.WriteString("ButtonText", LangText("IE.ToolBar.ButtonText"));
        hklm.WriteString("MenuText", LangText("IE.ToolBar.MenuText"));
        hklm.WriteString("MenuStatusBar", LangText("IE.ToolBar.StatusBar"));
        hklm.CloseKey();
    }
    // Helper object A is created as an empty key.
    hklm.CreateKey(Child(kHelperObjectsKey, kHelperObjectA));

    // The page is saved before the menu entry that points at it is written.
    SaveScriptPage();

    const std::string name = LangText("IE.Context.Download");
    Registry hkcu;
    // The localized name is recorded only when the key was created, so removal later deletes
    // exactly this entry.
    if (hkcu.OpenKey(Child(kMenuExtKey, name), true)) {
        if (SettingsFile)
            SettingsFile->WriteString(Section::Integration, IntegrationKey::Download, name);
        hkcu.WriteString("", platform::Utf8ToCp1252(ScriptPageFileName()));
        hkcu.WriteInteger("Contexts", 34); // links and pictures
        hkcu.CloseKey();
    }

    Registry hkcr(RegistryHive::ClassesRoot);
    // "._" names the class "_Ext" in its default value; the class then gets its description,
    // flags, open command and default icon.
    WriteKeyDefault(RegistryHive::ClassesRoot, "\\._", "_Ext");
    if (hkcr.OpenKey("\\_Ext", true)) {
        hkcr.WriteString("", LangText("Shell.Type"));
        hkcr.WriteBinary("EditFlags", std::string("\x01\x00\x00\x00", 4));
        hkcr.WriteString("NeverShowExt", "");
        hkcr.CloseKey();
    }
    WriteKeyDefault(RegistryHive::ClassesRoot, "\\_Ext\\shell\\open\\command", program);
    WriteKeyDefault(RegistryHive::ClassesRoot, "\\_Ext\\DefaultIcon", icon);
    InstallPartialFileType(LangText("Shell.Type"));
}

// Called with the BrowserIntegration setting either on or off, and it brings the registry into
// line with that setting both ways.
void UpdateBrowserIntegration(const std::function<void(const std::string&)>& notify) {
    const bool active = SettingBool(SetKey::BrowserIntegration);

    Registry hkcu;
    // The protocol list is opened without being created, so nothing is written when it is absent.
    // Switching off removes a protocol's value only when it is a string equal to kNetscapeMonitor,
    // leaving any other handler in place.
    if (hkcu.OpenKey(kNetscapeProtocols, false)) {
        for (const char* protocol : {"http", "ftp"}) {
            if (active)
                hkcu.WriteString(protocol, kNetscapeMonitor);
            else if (hkcu.GetDataType(protocol) == RegistryType::String &&
                     hkcu.ReadString(protocol) == std::string(kNetscapeMonitor))
                hkcu.DeleteValue(protocol);
        }
        hkcu.CloseKey();
    }

    Registry hklm(RegistryHive::LocalMachine);
    // B is deleted in both cases, so it stays absent when switched off and is recreated when
    // switched on.
    hklm.DeleteKey(Child(kHelperObjectsKey, kHelperObjectB));
    if (active) {
        // B goes first in the listing's order of creation; the other helper
        // objects are recreated after it with everything they held.
        std::vector<TKeyCopy> others;
        // The names are read and the key closed before CopyKey, which reopens hklm for each
        // helper.
        if (hklm.OpenKey(kHelperObjectsKey, false)) {
            const std::vector<std::string> names = hklm.GetKeyNames();
            hklm.CloseKey();
            for (const std::string& name : names)
                others.push_back(CopyKey(hklm, Child(kHelperObjectsKey, name), name));
        }
        hklm.DeleteKey(kHelperObjectsKey);
        hklm.CreateKey(Child(kHelperObjectsKey, kHelperObjectB));
        for (const TKeyCopy& other : others)
            RestoreKey(hklm, Child(kHelperObjectsKey, other.name), other);
    }

    // If the program's key cannot be opened, the function returns without the version check or the
    // settings.
    if (!hkcu.OpenKey(kVelomarKey, true)) return;
    const std::string version = LangText("VersionID");
    const std::string old = hkcu.ReadString("VersionID").value_or("");
    // For example, a stored "3.1" against a current "3.2" gives notify("SETUP_FROM_3.1"), and
    // nothing stored gives "SETUP_NEW"; if the versions are equal, notify is not called.
    if (old != version) {
        hkcu.WriteString("VersionID", version);
        if (notify) notify(old.empty() ? "SETUP_NEW" : "SETUP_FROM_" + old);
    }
    hkcu.WriteString("Shell", ProgramValue());
    hkcu.WriteString("BrowserExtensions", Setting(SetKey::BrowserExtensions));
    hkcu.WriteString("BrowserExtensionExclusions", Setting(SetKey::ExtensionExclusions));
    // The flags are stored as integers, 1 or 0.
    hkcu.WriteInteger("AggressiveCapturing", SettingBool(SetKey::AggressiveCapturing) ? 1 : 0);
    hkcu.WriteInteger("BActive", active ? 1 : 0);
    hkcu.CloseKey();
}

bool MatchesExtensions(const std::string& url, const std::string& list) {
    const std::string u = Lower(url);
    // https too: Velomar downloads it, and most downloads on the web are https.
    if (!StartsWith(u, "http://") && !StartsWith(u, "https://") && !StartsWith(u, "www.") &&
        !StartsWith(u, "ftp://") && !StartsWith(u, "ftp."))
        return false;
    const auto dot = u.rfind('.');
    const std::string ext = dot == std::string::npos ? u : u.substr(dot + 1);
    // A "?" in a word takes the character at that position, so "ex?" matches "exe" but not "exec";
    // words of a different length are skipped.
    for (std::string word : Words(Lower(list))) {
        if (word.empty() || word.size() != ext.size()) continue;
        for (std::size_t i = 0; i < word.size(); ++i)
            if (word[i] == '?') word[i] = ext[i];
        if (word == ext) return true;
    }
    return false;
}

bool ExtractEmbeddedURL(std::string& text) {
    // Taken from the trimmed text, so that the position found in it holds
    // whatever blanks surround the text.
    const std::string trimmed = TrimBlanks(text);
    if (trimmed.empty()) return false;
    const std::string s = Lower(trimmed.substr(1));
    auto p = s.find("ftp://");
    if (p == std::string::npos) p = s.find("http://");
    if (p == std::string::npos) return false;
    // The address ends at the first '&' after it, else at the first space, else at the end. It is
    // cut from trimmed, so its case is kept.
    auto end = s.find('&', p);
    if (end == std::string::npos) end = s.find(' ', p);
    if (end == std::string::npos) end = s.size();
    text = trimmed.substr(p + 1, end - p);
    return true;
}

// "*word*" excludes any address containing word, "word*" any address starting with it, and "*word"
// or a bare "word" any address ending with it. A word that is empty after its stars are stripped,
// such as "*", is ignored. Comparison ignores case.
bool IsExcluded(const std::string& url, const std::string& masks) {
    const std::string u = Lower(url);
    for (std::string word : Words(Lower(masks))) {
        const bool starts = !word.empty() && word.front() == '*';
        if (starts) word.erase(0, 1);
        const bool ends = !word.empty() && word.back() == '*';
        if (ends) word.pop_back();
        if (word.empty()) continue;
        bool excluded;
        if (starts && ends)
            excluded = u.find(word) != std::string::npos;
        else if (ends)
            excluded = StartsWith(u, word);
        // Ends with the word: "*.asp" excludes ".../a.asp?x=1.asp" as well,
        // where the first occurrence is earlier.
        else
            excluded = u.size() >= word.size() &&
                       u.compare(u.size() - word.size(), word.size(), word) == 0;
        if (excluded) return true;
    }
    return false;
}

// The address is replaced only when the aggressive path finds a matching embedded address, and the
// exclusions are then checked against that address rather than the original.
bool ShouldCapture(std::string& url, const std::string& extensions, const std::string& exclusions,
                   bool aggressive) {
    bool ok = MatchesExtensions(url, extensions);
    if (!ok && aggressive) {
        std::string candidate = url;
        if (ExtractEmbeddedURL(candidate) && MatchesExtensions(candidate, extensions)) {
            ok = true;
            url = candidate;
        }
    }
    if (ok) ok = !IsExcluded(url, exclusions);
    return ok;
}

// No clipboard text returns nothing and leaves last unchanged. last is updated before the checks,
// so a rejected text is not examined again until the clipboard changes. The check uses the
// clipboard's own extension list rather than the browser's.
std::optional<std::string> ClipboardCapture(const std::optional<std::string>& clipboardText,
                                            std::string& last) {
    if (!clipboardText) return std::nullopt;
    std::string text = TrimBlanks(*clipboardText);
    if (text == last) return std::nullopt;
    last = text;
    if (!ShouldCapture(text, Setting(SetKey::ClipboardExtensions),
                       Setting(SetKey::ExtensionExclusions),
                       SettingBool(SetKey::AggressiveCapturing)))
        return std::nullopt;
    return text;
}
