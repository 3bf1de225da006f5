#pragma once
// URLs from outside: the browser entries in the registry store and the script
// page, the values the browser companion follows, and the matching rules that
// decide which copied or clicked addresses become jobs. No windows here: the
// desktop reads the clipboard and the drops and calls in.
#include <functional>
#include <optional>
#include <string>

// Fixed identifiers of the program (Windows-1252, braces included).
extern const char* const kToolbarButtonGuid;
extern const char* const kHelperObjectA; // registered by InstallBrowserMenus
extern const char* const kHelperObjectB; // present while browser capture is on
extern const char* const kHelperObjectC; // an earlier version's, only removed
extern const char* const kDropTargetClassId;
// What Netscape's protocol keys name while capture is on.
extern const char* const kNetscapeMonitor; // "VelomarAPI.NMon"

// Registry keys (from the hive's root).
extern const char* const kToolbarButtonKey;  // HKLM ...\Extensions\<GUID>
extern const char* const kHelperObjectsKey;  // HKLM ...\Browser Helper Objects
extern const char* const kMenuExtKey;        // HKCU ...\MenuExt (parent)
extern const char* const kNetscapeProtocols; // HKCU ...\Automation Protocols

// Files beside the program.
std::string IconFileName();       // <program>.ico
std::string ScriptPageFileName(); // <program>Get.htm
// The script page's whole text (the main window's hidden ScriptGet).
const std::string& ScriptGet();

// The program's entries for the browser: removes the old ones, saves the
// icon through `saveIcon` (may be empty), writes the toolbar button, helper
// object A, the script page, the context-menu entry under its name in the
// current language and the partial-file type. Keys that cannot be written
// are skipped.
void InstallBrowserMenus(const std::function<void(const std::string& iconFile)>& saveIcon = {});
void RemoveBrowserMenus();
// The values the browser companion follows, from the settings; `notify`
// receives "SETUP_NEW" or "SETUP_FROM_<old>" when the version changed.
void UpdateBrowserIntegration(const std::function<void(const std::string&)>& notify = {});

// The extension list matches the URL's text after its last ".": words
// separated by spaces, any case, "?" standing for one character. Only URLs
// beginning with "http://", "www.", "ftp://" or "ftp." match.
bool MatchesExtensions(const std::string& url, const std::string& list);
// Replaces `text` by the address embedded in it after its first character
// ("ftp://" before "http://", up to the first "&", else the first space);
// false, leaving `text`, when there is none.
bool ExtractEmbeddedURL(std::string& text);
// Masks: words separated by spaces, any case; "*x*" excludes URLs containing
// x, "x*" URLs beginning with x, "*x" and "x" URLs ending with x.
bool IsExcluded(const std::string& url, const std::string& masks);
// Whether `url` is to be captured; with `aggressive` an embedded address that
// matches replaces `url`.
bool ShouldCapture(std::string& url, const std::string& extensions, const std::string& exclusions,
                   bool aggressive);

// One clipboard check: `clipboardText` is the clipboard's text (none when it
// holds no text). Returns the URL to add, if any; `last` is the main window's
// LastClipboardText.
std::optional<std::string> ClipboardCapture(const std::optional<std::string>& clipboardText,
                                            std::string& last);
