/*
 * Opens files and folders with the desktop's default application on freedesktop systems.
 * FindExecutable gets the path's MIME type from QMimeDatabase and tries that type and then its
 * parent types. For each, it looks for a desktop file, first among the defaults of the
 * mimeapps.list files and then among desktop files that declare the type. The first non-empty Exec
 * line found is split into words. StartProgram looks the first word up on PATH when it has no
 * slash and starts it detached with the remaining words and extra arguments. ShellOpen and
 * ShellExplore join the two, passing the file or folder as the one extra argument.
 */
#include "platform/Shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>

namespace platform {

namespace {

// Splits a colon-separated variable, or the fallback when it is unset, dropping empty entries. A
// variable that is set but empty gives an empty list.
QStringList EnvDirs(const char* var, const QString& fallback) {
    QStringList out;
    for (const QString& d : qEnvironmentVariable(var, fallback).split(':', Qt::SkipEmptyParts))
        out << d;
    return out;
}

QString ConfigHome() {
    return qEnvironmentVariable("XDG_CONFIG_HOME", QDir::homePath() + "/.config");
}
QString DataHome() {
    return qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + "/.local/share");
}
QStringList ApplicationDirs() {
    // The user's applications folder comes first, then those under each system data folder, in
    // precedence order.
    QStringList dirs{DataHome() + "/applications"};
    for (const QString& d : EnvDirs("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        dirs << d + "/applications";
    return dirs;
}

// Values of `key` in `section` of an INI-like desktop file.
QString IniValue(const QString& path, const QString& section, const QString& key) {
    QFile f(path);
    // An unreadable or missing file gives an empty string, the same as a missing key.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QTextStream in(&f);
    bool inSection = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith('[')) {
            // Any header line switches sections. Only an exact, case-sensitive match of the whole
            // trimmed line enters the wanted one.
            inSection = line == '[' + section + ']';
            continue;
        }
        if (!inSection) continue;
        const int eq = line.indexOf('=');
        // The first matching key wins. Names are compared trimmed and with exact case, and eq > 0
        // skips lines that start with '='.
        if (eq > 0 && line.left(eq).trimmed() == key) return line.mid(eq + 1).trimmed();
    }
    return {};
}

QString LocateDesktopFile(const QString& id) {
    for (const QString& dir : ApplicationDirs()) {
        QString path = dir + "/" + id;
        // The first folder in precedence order that holds the id wins.
        if (QFileInfo::exists(path)) return path;
    }
    return {};
}

// The desktop file chosen for `mime`: the defaults of the mimeapps.list files
// in their order of precedence, else any application that declares the type.
QString DesktopFileFor(const QString& mime) {
    // Precedence: the user's config list, then each system config folder's list, then
    // mimeapps.list and defaults.list in each applications folder.
    QStringList lists{ConfigHome() + "/mimeapps.list"};
    for (const QString& d : EnvDirs("XDG_CONFIG_DIRS", "/etc/xdg"))
        lists << d + "/mimeapps.list";
    for (const QString& d : ApplicationDirs())
        lists << d + "/mimeapps.list" << d + "/defaults.list";
    for (const QString& list : lists) {
        const QString ids = IniValue(list, "Default Applications", mime);
        // A value may list several ids separated by ';'. The first one installed wins, and later
        // lists are read only if none is.
        for (const QString& id : ids.split(';', Qt::SkipEmptyParts)) {
            QString path = LocateDesktopFile(id.trimmed());
            if (!path.isEmpty()) return path;
        }
    }
    for (const QString& dir : ApplicationDirs()) {
        // Fallback: desktop files of each folder in file-name order, the first whose MimeType list
        // holds the exact type.
        const QStringList files = QDir(dir).entryList({"*.desktop"}, QDir::Files, QDir::Name);
        for (const QString& file : files) {
            QString path = dir + "/" + file;
            const QStringList types =
                IniValue(path, "Desktop Entry", "MimeType").split(';', Qt::SkipEmptyParts);
            if (types.contains(mime)) return path;
        }
    }
    return {};
}

// The words of an Exec line: quotes honoured, field codes ("%u", "%F", ...)
// dropped, "%%" kept as "%".
std::vector<std::string> ExecWords(const QString& exec) {
    std::vector<std::string> words;
    QString word;
    bool quoted = false, any = false;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        // A quote toggles quoting and sets any, so "" still yields an empty word.
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == '\\' && quoted && i + 1 < exec.size()) {
            word += exec[++i];
        } else if (c.isSpace() && !quoted) {
            // Unquoted whitespace ends a word. Runs of spaces yield no empty words unless quotes
            // were seen.
            if (any || !word.isEmpty()) words.push_back(word.toStdString());
            word.clear();
            any = false;
        } else if (c == '%' && i + 1 < exec.size()) {
            if (exec[++i] == '%') word += '%';
        } else {
            word += c;
        }
    }
    if (any || !word.isEmpty()) words.push_back(word.toStdString());
    return words;
}

} // namespace

std::vector<std::string> FindExecutable(const std::string& path) {
    const QString file = QString::fromStdString(path);
    QMimeDatabase db;
    const QMimeType type =
        QFileInfo(file).isDir() ? db.mimeTypeForName("inode/directory") : db.mimeTypeForFile(file);
    if (!type.isValid()) return {};
    QStringList candidates{type.name()};
    // Parent types follow the exact type, so a less specific handler is used only when the exact
    // type has none.
    candidates << type.parentMimeTypes();
    for (const QString& mime : candidates) {
        const QString desktop = DesktopFileFor(mime);
        if (desktop.isEmpty()) continue;
        std::vector<std::string> words = ExecWords(IniValue(desktop, "Desktop Entry", "Exec"));
        // A desktop file whose Exec line is missing or yields no words does not end the search;
        // the next type is tried.
        if (!words.empty()) return words;
    }
    return {};
}

bool StartProgram(std::vector<std::string> command, const std::vector<std::string>& args,
                  const std::string& workingDir) {
    if (command.empty()) return false;
    QString program = QString::fromStdString(command.front());
    // A bare name is searched on PATH. When it is not found the result is empty and the start
    // fails.
    if (!program.contains('/')) program = QStandardPaths::findExecutable(program);
    if (program.isEmpty()) return false;
    QStringList list;
    // The first word is the program, so the rest of the command starts at index 1, ahead of the
    // extra arguments.
    for (std::size_t i = 1; i < command.size(); ++i)
        list << QString::fromStdString(command[i]);
    for (const std::string& a : args)
        list << QString::fromStdString(a);
    // Detached: the child keeps running on its own, and the result only tells whether it started.
    return QProcess::startDetached(program, list, QString::fromStdString(workingDir));
}

bool ShellOpen(const std::string& file, const std::string& workingDir) {
    return StartProgram(FindExecutable(file), {file}, workingDir);
}

bool ShellExplore(const std::string& folder) {
    // Anything but an existing folder is refused. The folder is also the working directory of the
    // started program.
    if (!QFileInfo(QString::fromStdString(folder)).isDir()) return false;
    return StartProgram(FindExecutable(folder), {folder}, folder);
}

} // namespace platform
