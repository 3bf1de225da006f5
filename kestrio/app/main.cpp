// Kestrio's entry point: the automation server a browser starts for one page,
// the registration switches, and saving from the terminal.
#include "kestrio/app/AutomationHost.h"
#include "kestrio/app/CommandLine.h"
#include "kestrio/app/KesApp.h"
#include "kestrio/app/Registration.h"
#include "kestrio/app/TerminalSave.h"
#include "kestrio/app/UnattendedSave.h"
#include "platform/Cp1252.h"
#ifdef VK_GUI
#include "kestrio/app/StartFrm.h"

#include <QApplication>
#include <QMessageBox>
#endif

#include <QCoreApplication>
#include <iostream>
#include <memory>

using namespace kestrio;

namespace {

// Qt gives an empty path when it cannot tell the executable's location, and the program's own
// argv[0] is used then.
std::string ExecutablePath(const char* argv0) {
    const QString p = QCoreApplication::applicationFilePath();
    return p.isEmpty() ? std::string(argv0) : p.toStdString();
}

#ifdef VK_GUI
// The save dialog with the object that a browser (or the terminal, standing
// in for one) hands the page to.
int RunWindows(int argc, char** argv, const CommandLine& cl) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kestrio");
    // A terminal start registers nothing, while every other start quietly refreshes the
    // registration.
    if (cl.Mode != StartMode::Terminal) {
        std::string ignored; // refreshed at every start; failures are silent
        RegisterServer(ExecutablePath(argv[0]), ignored);
    }
    TStartForm form;
    TKesApp kes(&form);
    std::unique_ptr<AutomationHost> host;
    const bool byHand = cl.Mode == StartMode::ByHand;
    // Only a start by hand ends when its window closes; otherwise the loop ends through
    // OnLastRelease, once the last reference is released.
    QApplication::setQuitOnLastWindowClosed(byHand);
    kes.OnLastRelease = [] { QCoreApplication::quit(); };
    form.show();
    if (cl.Mode == StartMode::Automation) {
        // SnapshotCopy is filled from KESTRIO_SNAPSHOT_COPY, and an unset variable gives an empty
        // string.
        host = std::make_unique<AutomationHost>(kes, 0, 1);
        host->SnapshotCopy = qEnvironmentVariable("KESTRIO_SNAPSHOT_COPY");
    } else if (cl.Mode == StartMode::Terminal) {
        try {
            kes.Start(TerminalPage(cl));
        } catch (const std::exception& e) {
            // Exception texts are Windows-1252 and are converted for the message box.
            QMessageBox::critical(&form, "Kestrio", platform::Cp1252ToQString(e.what()));
        }
        kes.Release(); // as a script that lets go once Start returned
        // When nothing holds the object any more after this release, the program returns 1 without
        // entering the event loop.
        if (kes.References() == 0) return 1;
    }
    return app.exec();
}
#else
int RunWindows(int, char**, const CommandLine&) {
    std::cerr << "kestrio: built without windows; save from the terminal with --save-to\n";
    return 2;
}
#endif

// A browser's hand-over saved without a window into KESTRIO_SAVE_TO.
int RunUnattended(int argc, char** argv, const QString& folder) {
    QCoreApplication app(argc, argv);
    UnattendedSave saver(folder.toStdString());
    TKesApp kes(&saver);
    // Stays 1 when the loop ends before UnattendedSave reports a result through OnDone.
    int result = 1;
    saver.OnDone = [&](int r) { result = r; };
    kes.OnLastRelease = [] { QCoreApplication::quit(); };
    AutomationHost host(kes, 0, 1);
    host.SnapshotCopy = qEnvironmentVariable("KESTRIO_SNAPSHOT_COPY");
    // Runs until the last release of kes; UnattendedSave gives up its extra hold after saving.
    app.exec();
    return result;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const CommandLine cl = ParseCommandLine(args);
    switch (cl.Mode) {
    case StartMode::Usage:
        if (cl.Problem.empty()) { // --help
            std::cout << kUsage;
            return 0;
        }
        // Any other usage problem is printed with the usage text and exits with 2.
        std::cerr << "kestrio: " << cl.Problem << "\n" << kUsage;
        return 2;
    case StartMode::RegServer:
    case StartMode::UnregServer: {
        QCoreApplication app(argc, argv);
        std::string error;
        const bool ok = cl.Mode == StartMode::RegServer
                            ? RegisterServer(ExecutablePath(argv[0]), error)
                            : UnregisterServer(error);
        if (!ok) std::cerr << "kestrio: " << error << "\n";
        // Registration exits with 0 on success and 1 on failure.
        return ok ? 0 : 1;
    }
    case StartMode::Automation:
        // Even a set but empty KESTRIO_SAVE_TO chooses the windowless save.
        if (qEnvironmentVariableIsSet("KESTRIO_SAVE_TO"))
            return RunUnattended(argc, argv, qEnvironmentVariable("KESTRIO_SAVE_TO"));
        return RunWindows(argc, argv, cl);
    case StartMode::Terminal:
        // With --save-to the page is saved without any window, and its messages go to standard
        // output.
        if (!cl.SaveTo.empty()) {
            QCoreApplication app(argc, argv);
            try {
                const platform::DomValue page = TerminalPage(cl);
                return SaveFromTerminal(page, cl, std::cout, std::cerr);
            } catch (const std::exception& e) {
                // Exception texts are Windows-1252 and are turned into UTF-8 for the terminal.
                std::cerr << "kestrio: " << platform::Cp1252ToUtf8(e.what()) << "\n";
                return 1;
            }
        }
        // A terminal start without a folder shows the window and hands the page to it.
        return RunWindows(argc, argv, cl);
    default:
        return RunWindows(argc, argv, cl);
    }
}
