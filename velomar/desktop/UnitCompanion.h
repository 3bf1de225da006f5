#pragma once
// The browser companion. On this platform it is a browser extension (in
// velomar/extension) whose native-messaging host is Velomar itself;
// registering the companion writes the host manifests through which Chromium,
// Google Chrome and Firefox start the program for the extension, in the
// user's folders.
#include <string>
#include <vector>

extern const char* const kCompanionLibrary;        // "VelomarAPI.DLL"
extern const char* const kHostName;                // "org.velomar.api"
extern const char* const kChromiumExtensionOrigin; // "chrome-extension://<id>/"
extern const char* const kFirefoxExtensionId;

// $XDG_CONFIG_HOME/chromium/..., $XDG_CONFIG_HOME/google-chrome/...,
// ~/.mozilla/native-messaging-hosts/<host>.json
std::vector<std::string> HostManifestFiles();

// Registers the companion named `fileName` (the program's only one is
// kCompanionLibrary; other names do nothing). Failures are ignored.
void RegisterLibrary(const std::string& fileName);
void UnregisterLibrary(const std::string& fileName);
