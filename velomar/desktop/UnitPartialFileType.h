#pragma once
// The desktop's file type of partial downloads ("*._"): a shared-mime-info
// package and a desktop entry naming the program as the one that opens them,
// both in the user's data folder ($XDG_DATA_HOME, else ~/.local/share).
#include <string>

extern const char* const kPartialMimeType; // "application/x-velomar-partial"

std::string PartialMimePackageFile(); // <data>/mime/packages/velomar-partial.xml
std::string PartialDesktopFile();     // <data>/applications/velomar-partial.desktop
// The icon named by the type, in the user's icon theme (a PNG).
std::string PartialIconFile(); // <data>/icons/hicolor/32x32/mimetypes/...png

// Writes the package and the entry (`typeName`: the type's name in the
// current language, Windows-1252); the user's compiled MIME database is
// brought up to date when the package changed. Failures are ignored.
void InstallPartialFileType(const std::string& typeName);
// Removes the package, the entry and the icon.
void RemovePartialFileType();
