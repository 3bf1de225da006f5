#pragma once
// First-run defaults and the numbered upgrade steps of the settings file.

// The text written as the anonymous FTP password on a first run.
extern const char* const kAnonymousPassword;

// The language of a new installation from the user's locale (LC_ALL,
// LC_MESSAGES, LANG, the first one set): Portuguese (-1) for "pt...", English
// (-2) otherwise.
int LanguageFromLocale();

// Writes the language of the locale when the settings file is new; then runs
// the first-run step and every upgrade step whose flag in "Main" is not
// yet set; each step sets its flag first. Needs SettingsFile.
void InstallDefaults();
