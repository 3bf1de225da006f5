// The main window's side of the URLs from outside: the clipboard check of its
// timer, the drop target and the browser entries with the program's icon.
#include "desktop/FormMain.h"

#include "desktop/UnitBrowserIntegration.h"
#include "desktop/UnitDesktopHooks.h"
#include "desktop/UnitPartialFileType.h"
#include "desktop/UnitPictures.h"
#include "desktop/UnitScreenTexts.h"
#include "storage/UnitLogFiles.h"

#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <algorithm>

void TFrmMain::InstallBrowserMenus() {
    ::InstallBrowserMenus([this](const std::string& iconFile) {
        setWindowIcon(ProgramIcon());
        const QIcon icon = windowIcon();
        icon.pixmap(32, 32).save(QString::fromStdString(iconFile), "ICO");
        const QString themed = QString::fromStdString(PartialIconFile());
        QDir().mkpath(QFileInfo(themed).absolutePath());
        icon.pixmap(32, 32).save(themed, "PNG");
    });
}

void TFrmMain::UpdateBrowserIntegration() {
    ::UpdateBrowserIntegration([](const std::string& event) { DesktopHooks().Notify(event); });
}

void TFrmMain::CheckClipboard() {
    // The clipboard proper, not the selection: only an explicit copy counts.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    std::optional<std::string> text;
    if (data && data->hasText()) text = InternalText(data->text());
    if (const auto url = ClipboardCapture(text, LastClipboardText)) AddURL(*url, "", true, "");
}

std::optional<std::string> TFrmMain::DroppedText(const QMimeData& data) {
    // Not hasText(): it also holds for a URI list alone, whose text would be
    // the addresses decoded.
    const QStringList formats = data.formats();
    const bool plain = std::any_of(formats.begin(), formats.end(),
                                   [](const QString& f) { return f.startsWith("text/plain"); });
    if (plain) return InternalText(data.text());
    if (data.hasUrls() && !data.urls().isEmpty())
        return InternalText(data.urls().front().toString(QUrl::FullyEncoded));
    return std::nullopt;
}

void TFrmMain::dragEnterEvent(QDragEnterEvent* event) {
    WriteLog("DRAG DROP: DragEnter");
    event->accept(); // the offered action is left as it is
}

void TFrmMain::dragMoveEvent(QDragMoveEvent* event) {
    WriteLog("DRAG DROP: DropOver");
    event->accept();
}

void TFrmMain::dragLeaveEvent(QDragLeaveEvent* event) {
    WriteLog("DRAG DROP: DragLeave");
    event->accept();
}

void TFrmMain::dropEvent(QDropEvent* event) {
    WriteLog("DRAG DROP: Drop");
    event->accept();
    const std::optional<std::string> text = DroppedText(*event->mimeData());
    if (!text) return;
    // As much as a zero-terminated text holds.
    AddURL(text->substr(0, text->find('\0')), "", true, "");
}
