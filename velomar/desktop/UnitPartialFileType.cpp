/*
 * Registers partial downloads, meaning files matching "*._", as a desktop file type that the
 * program opens, in the user's XDG data folder. InstallPartialFileType writes a shared-mime-info
 * package naming the type and its icon, plus a hidden desktop entry that runs the program on the
 * file. Each file is rewritten only when its content differs. The compiled MIME database is
 * rebuilt with update-mime-database only when the package itself changed and a compiled cache
 * already exists. RemovePartialFileType deletes the package, the entry and the icon, and rebuilds
 * only if a package was there.
 */
#include "desktop/UnitPartialFileType.h"

#include "platform/Cp1252.h"
#include "platform/ProgramPath.h"
#include "platform/Shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

const char* const kPartialMimeType = "application/x-velomar-partial";

namespace {

// Falls back to ~/.local/share when XDG_DATA_HOME is unset or empty, following the XDG base
// directory rules.
QString DataHome() {
    const QString env = qEnvironmentVariable("XDG_DATA_HOME");
    return env.isEmpty() ? QDir::homePath() + "/.local/share" : env;
}

QString XmlEscaped(const QString& s) {
    return s.toHtmlEscaped();
}

// One word of an Exec line, quoted as the desktop entry format asks.
QString ExecWord(const QString& word) {
    QString out = "\"";
    for (const QChar c : word) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Writes `content` unless the file holds it already; true when written.
bool WriteIfChanged(const std::string& path, const QByteArray& content) {
    QFile current(QString::fromStdString(path));
    // Returns false both when the content is unchanged and when writing fails, so callers learn
    // only whether a new file landed.
    if (current.open(QIODevice::ReadOnly) && current.readAll() == content) return false;
    current.close();
    QDir().mkpath(QFileInfo(current).absolutePath());
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file whole. The mkpath call above creates the folders on first install.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(content);
    return file.commit();
}

// A compiled database hides packages added after it was built; one that
// does not exist yet (a fresh folder) is read from the packages directly.
void RefreshMimeDatabase() {
    const QString mimeDir = DataHome() + "/mime";
    if (!QFileInfo::exists(mimeDir + "/mime.cache")) return;
    platform::StartProgram({"update-mime-database"}, {mimeDir.toStdString()});
}

} // namespace

std::string PartialMimePackageFile() {
    return (DataHome() + "/mime/packages/velomar-partial.xml").toStdString();
}

std::string PartialDesktopFile() {
    return (DataHome() + "/applications/velomar-partial.desktop").toStdString();
}

std::string PartialIconFile() {
    return (DataHome() + "/icons/hicolor/32x32/mimetypes/application-x-velomar-partial.png")
        .toStdString();
}

void InstallPartialFileType(const std::string& typeName) {
    // The name arrives in Windows-1252. It is converted to UTF-8 and escaped so that characters
    // such as & or < keep the XML valid; the desktop entry below uses the unescaped name.
    const QString name = XmlEscaped(QString::fromStdString(platform::Cp1252ToUtf8(typeName)));
    const QByteArray package =
        QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                "  <mime-type type=\"%1\">\n"
                "    <comment>%2</comment>\n"
                "    <icon name=\"application-x-velomar-partial\"/>\n"
                "    <glob pattern=\"*._\"/>\n"
                "  </mime-type>\n"
                "</mime-info>\n")
            .arg(kPartialMimeType, name)
            .toUtf8();
    const bool changed = WriteIfChanged(PartialMimePackageFile(), package);

    const QString program = QString::fromStdString(platform::ProgramPath());
    const QByteArray entry =
        QString("[Desktop Entry]\n"
                "Type=Application\n"
                "Name=Velomar\n"
                "Comment=%1\n"
                "Exec=%2 %f\n"
                "Icon=%3\n"
                "MimeType=%4;\n"
                "NoDisplay=true\n"
                "Terminal=false\n")
            .arg(QString::fromStdString(platform::Cp1252ToUtf8(typeName)), ExecWord(program),
                 QString::fromStdString(PartialIconFile()), kPartialMimeType)
            .toUtf8();
    WriteIfChanged(PartialDesktopFile(), entry);
    // Only the package decides whether to refresh: a change to the desktop entry alone does not
    // rebuild the MIME database.
    if (changed) RefreshMimeDatabase();
}

void RemovePartialFileType() {
    const bool had = QFile::remove(QString::fromStdString(PartialMimePackageFile()));
    QFile::remove(QString::fromStdString(PartialDesktopFile()));
    QFile::remove(QString::fromStdString(PartialIconFile()));
    // QFile::remove returned true only if the package existed and was deleted.
    if (had) RefreshMimeDatabase();
}
