#pragma once
// The browser extension's native-messaging host. The browser starts Velomar
// itself with its native-messaging arguments; the host then talks to the
// extension over stdin/stdout and never opens the settings file or a window.
//
// Framing: each message is a 32-bit length in the machine's byte order
// followed by that many bytes of UTF-8 JSON (one object). Messages from the
// extension and their answers:
//
//   {"type":"hello"}
//     -> {"type":"hello","menuText":T,"active":B}
//        T: the context-menu entry's name in Velomar's current language (the
//        name the running program last registered), B: browser capture on.
//   {"type":"shouldCapture","url":U}
//     -> {"type":"shouldCapture","capture":B,"url":U2}
//        Velomar's matching rule over the values the program wrote for the
//        browser ("BActive", "BrowserExtensions", "BrowserExtensionExclusions",
//        "AggressiveCapturing"); U2 is the address to hand over (an embedded
//        one when aggressive capture found it).
//   {"type":"add","url":U,"comment":C,"referer":R}
//     -> {"type":"add","ok":true}  or  {"type":"add","ok":false,"error":E}
//        The hand-over through the registry key and the URL message; starts
//        the program named by "Shell" when no instance answers.
//   anything else (bad JSON, unknown type, missing "url")
//     -> {"type":"error","error":E}
//
// A message longer than kMaxHostMessage is refused with an error answer and
// the host ends, since the rest of the stream cannot be trusted. Answers stay
// far below the browsers' 1 MB limit for a host's messages.
#include <QByteArray>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::uint32_t kMaxHostMessage = 64 * 1024;

// Whether the arguments are those a browser starts a native host with:
// Chromium passes the extension's origin, Firefox the manifest's path and the
// extension's id.
bool IsNativeHostCommandLine(const std::vector<std::string>& args);

// The framed message.
QByteArray FrameHostMessage(const QByteArray& json);

// One message's answer (JSON).
QByteArray AnswerHostMessage(const QByteArray& message);

// Runs the host over file descriptors `in` and `out` until the browser closes
// the stream; the process's exit status (0 after a clean end).
int RunNativeHost(int in = 0, int out = 1);
