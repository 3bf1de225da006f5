// Velomar's entry point: chooses the mode; the program lives in the libraries.
#include "desktop/UnitHeadless.h"
#include "desktop/UnitNativeHost.h"
#include "engine/UnitHTTPText.h"
#include "platform/Cp1252.h"
#ifdef VK_GUI
#include "desktop/UnitDesktopProgram.h"
#endif

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[maybe_unused]] bool HasDisplay() {
    const char* qpa = std::getenv("QT_QPA_PLATFORM");
    if (qpa && *qpa) return true; // a platform chosen on purpose (offscreen too)
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(var); v && *v) return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // Started by a browser for its extension: neither the settings file nor
    // a window, whatever the display.
    if (IsNativeHostCommandLine(std::vector<std::string>(argv + 1, argv + argc))) {
        QCoreApplication app(argc, argv);
        return RunNativeHost();
    }
    bool headless = false;
    std::vector<std::string> urls;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
        } else {
            // An address is sent as browsers send it; other words are our own text.
            const bool address = std::strstr(argv[i], "://") != nullptr;
            urls.push_back(address ? http::EncodeURL(argv[i]) : platform::Utf8ToCp1252(argv[i]));
            args.push_back(urls.back());
        }
    }
#ifdef VK_GUI
    if (!headless) {
        if (!HasDisplay()) {
            std::fprintf(stderr, "velomar: no display; use velomar --headless [URL...]\n");
            return 2;
        }
        return RunDesktop(argc, argv, args);
    }
#else
    // Built without windows: terminal mode is the only mode.
    (void)headless;
#endif
    QCoreApplication app(argc, argv);
    return RunHeadless(urls);
}
