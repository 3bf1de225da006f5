#pragma once
// Every key Kestrio stores, once, with its text exactly as it is stored: the
// options of the save dialog, values of one key of the user's registry store.

namespace kestrio::OptionKey {

inline constexpr const char* Folder = "\\SOFTWARE\\Tamrisk\\Kestrio\\";

// General
inline constexpr const char* DestinationFolder = "DestinationFolder";
inline constexpr const char* CreateSubFolder = "CreateSubFolder";
inline constexpr const char* ShowPictures = "ShowPictures";
inline constexpr const char* URLW = "URLW";
inline constexpr const char* TextW = "TextW";
// Advanced
inline constexpr const char* NotExtPic = "NotExtPic";
inline constexpr const char* NotKeyPic = "NotKeyPic";
inline constexpr const char* KeyWords = "KeyWords";
inline constexpr const char* Extensions = "Extensions";
inline constexpr const char* DoWithExtensions = "DoWithExtensions";

} // namespace kestrio::OptionKey
