// What the preferences dialog does: texts, loading and saving, the
// dependent-field rules and the buttons.
#include "desktop/FormMain.h"
#include "desktop/UnitBrowserIntegration.h"
#include "desktop/UnitDesktopHooks.h"
#include "desktop/UnitScreenTexts.h"
#include "i18n/UnitLanguageManagement.h"
#include "platform/dbus/DialUp.h"
#include "prefs/FormPreferences.h"
#include "prefs/UnitPreferences.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <algorithm>

// Default folder browser: QFileDialog::getExistingDirectory returns an empty string when the user
// cancels, and cmdPromptDownloadDirectoryClick treats empty as "keep the current folder". Tests
// replace this static, so any change here affects every dialog instance.
std::function<QString(QWidget*, const QString&, const QString&)> TFrmPreferences::BrowseFolder =
    [](QWidget* owner, const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(owner, title, start);
    };

// ReapplyWindowTexts calls this through the meta-object with a null sender, and only that case
// re-applies texts; a non-null sender does nothing.
void TFrmPreferences::FormShow(QObject* sender) {
    if (!sender) ApplyTexts();
}

void TFrmPreferences::ApplyTexts() {
    setWindowTitle(LT("PrefForm.Caption"));
    // Looks each tab up by its page widget, not by position, so reordering the tabs keeps the
    // captions on the right pages.
    const auto tab = [this](QWidget* page, const char* key) {
        Pages->setTabText(Pages->indexOf(page), LT(key));
    };
    tab(TabJobs, "PrefForm.Jobs.Caption");
    tab(TabAutomation, "PrefForm.Automation.Caption");
    tab(TabConnection, "PrefForm.Connection.Caption");
    tab(tabSchedule, "PrefForm.Schedule.Caption");
    tab(TabLanguages, "PrefForm.Languages.Caption");
    tab(TabSystem, "PrefForm.System.Caption");
    tab(TabWebControl, "PrefForm.WControl.Caption");
    const auto title = [](QGroupBox* g, const char* key) { g->setTitle(LT(key)); };
    title(GroupLimits, "PrefForm.Jobs.Limits");
    title(GroupDefaults, "PrefForm.Jobs.Defaults");
    title(GroupFeatures, "PrefForm.Automation.Caption");
    title(GroupErrorHandle, "PrefForm.ErrorHandle.Caption");
    title(GroupProxy, "PrefForm.Proxy.Caption");
    title(groupSchedule, "PrefForm.Schedule.Caption");
    title(GroupSystem, "PrefForm.System.Caption");
    title(GroupWCTerms, "PrefForm.WControl.Terms");
    title(GroupWCAccount, "PrefForm.WControl.Account");
    // Generic lambda, because QLabel, QCheckBox and QPushButton each have their own
    // setText(QString) and share no base that offers it.
    const auto text = [](auto* w, const char* key) { w->setText(LT(key)); };
    text(lblMaxConcurrentJobs, "PrefForm.Jobs.MaxConcurrent");
    text(lblDownloadDirectory, "PrefForm.Jobs.DownloadDirectory");
    text(lblEngines, "PrefForm.Jobs.Engines");
    text(lblNewDirectory, "PrefForm.Jobs.NewDir");
    text(chkDownloadImmediately, "PrefForm.Jobs.DownloadImmediately");
    text(ChkShowJobComplete, "PrefForm.Jobs.ShowJobComplete");
    text(chkBrowserIntegration, "PrefForm.Automation.BrowserIntegration");
    text(chkClipboardMonitoring, "PrefForm.Automation.ClipboardMonitoring");
    text(chkExtensionExclusions, "PrefForm.Automation.ExtensionExclusions");
    text(chkShowAddURL, "PrefForm.Automation.ShowAddURL");
    text(chkAggressiveCapturing, "PrefForm.Automation.AggressiveCapturing");
    text(lblMaxRetries, "PrefForm.ErrorHandle.MaxRetries");
    text(lblRetryDelay, "PrefForm.ErrorHandle.RetryDelay");
    text(chkAlwaysRetry, "PrefForm.ErrorHandle.AlwaysRetry");
    text(chkUseHTTPProxy, "PrefForm.Proxy.UseHTTPProxy");
    text(lblHTTPProxyPort, "PrefForm.Proxy.HTTPProxyPort");
    text(chkUseFTPProxy, "PrefForm.Proxy.UseFTPProxy");
    text(lblFTPProxyPort, "PrefForm.Proxy.FTPProxyPort");
    text(chkStart, "PrefForm.Schedule.Start");
    text(chkUseDialUp, "PrefForm.Schedule.UseDialUp");
    text(chkStop, "PrefForm.Schedule.Stop");
    text(lblStopAlert, "PrefForm.Schedule.StopAlert");
    text(ChkDisconnectWhenComplete, "PrefForm.Schedule.DisconnectWhenComplete");
    text(ChkShutdownWhenDisconnect, "PrefForm.Schedule.ShutdownWhenDisconnect");
    text(cmdApply, "PrefForm.Languages.Apply");
    text(cmdCopy, "PrefForm.Languages.Copy");
    text(cmdDelete, "PrefForm.Languages.Delete");
    text(cmdTranslate, "PrefForm.Languages.Translate");
    text(lblShortcuts, "PrefForm.System.Shortcuts");
    text(chkStartMenu, "PrefForm.System.StartMenu");
    text(chkProgramsMenu, "PrefForm.System.ProgramsMenu");
    text(chkStartUpMenu, "PrefForm.System.StartUpMenu");
    text(chkDesktop, "PrefForm.System.Desktop");
    text(chkAutoUpdateOnStartMenu, "PrefForm.System.AutoUpdateOnStartMenu");
    text(chkStartOnTray, "PrefForm.System.StartOnTray");
    text(ChkOnlyWindowsStartUp, "PrefForm.System.OnlyWindowsStartUp");
    text(cmdUninstall, "PrefForm.System.Uninstall");
    text(ChkWCActive, "PrefForm.WControl.Active");
    text(lblWCUserName, "PrefForm.WControl.UserName");
    text(lblWCUserEMail, "PrefForm.WControl.UserEMail");
    text(cmdClose, "PrefForm.Close");
    text(cmdCancel, "PrefForm.Cancel");
    const char* const columns[3] = {"PrefForm.Languages.Name", "PrefForm.Languages.Comment",
                                    "PrefForm.Languages.Author"};
    // Expects the table to already have header items for columns 0 to 2; setText is called on them
    // directly.
    for (int c = 0; c < 3; ++c)
        Languages->horizontalHeaderItem(c)->setText(LT(columns[c]));
    // Each terms text shows exactly when "TermID" names it.
    const std::string term = LangText("TermID");
    // A "TermID" value other than "1" or "2" hides both terms texts.
    txtWCTerms1->setVisible(term == "1");
    txtWCTerms2->setVisible(term == "2");
}

// Values come back in the same order as PrefSettings(), so values[i] belongs to settings[i]. Each
// setting's Control is a widget object name, and the static_casts rely on Kind matching that
// widget's real type. Field rules run only after every box is set, so each rule sees the loaded
// tick state rather than the constructor's default.
void TFrmPreferences::LoadSettings() {
    const TPrefValues values = LoadPreferences();
    const auto& settings = PrefSettings();
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const TPrefSetting& s = settings[i];
        QWidget* w = findChild<QWidget*>(s.Control);
        switch (s.Kind) {
        case TPrefKind::Text:
            static_cast<QLineEdit*>(w)->setText(ScreenText(values[i]));
            break;
        case TPrefKind::Spin:
            // std::stoi throws on text with no leading number, so spin settings must hold numeric
            // text here.
            static_cast<TPrefSpin*>(w)->setValue(std::stoi(values[i]));
            break;
        case TPrefKind::Bool:
            static_cast<QCheckBox*>(w)->setChecked(values[i] == "1");
            break;
        case TPrefKind::Time:
            // Stored times use two-digit 24-hour "HH:mm", for example "07:30"; the same format is
            // written back in SaveSettings.
            static_cast<QTimeEdit*>(w)->setTime(
                QTime::fromString(QString::fromStdString(values[i]), "HH:mm"));
            break;
        case TPrefKind::Entry:
            // The list is rebuilt from the platform dial-up service on every load, so entries
            // removed since the last opening disappear.
            FillDialUpList();
            // Adding the first item to an empty combo box selects it, so the selection is reset
            // here. Otherwise an unmatched stored name would silently select the first entry.
            // Example: stored "mobile provider" matches "Mobile Provider" case-insensitively,
            // while "Gone Provider" leaves -1.
            cboDialUp->setCurrentIndex(-1);
            for (int e = 0; e < cboDialUp->count(); ++e)
                if (cboDialUp->itemText(e).compare(ScreenText(values[i]), Qt::CaseInsensitive) ==
                    0) {
                    cboDialUp->setCurrentIndex(e);
                    break;
                }
            break;
        }
    }
    ApplyFieldRules();
    FillLanguageList();
}

// Builds one value per PrefSettings() entry, in the same order, because SavePreferences pairs
// values with keys by position. After saving, browser integration is re-applied with its events
// forwarded to DesktopHooks().Notify, and then the shortcuts are updated.
void TFrmPreferences::SaveSettings() {
    TPrefValues values;
    for (const TPrefSetting& s : PrefSettings()) {
        QWidget* w = findChild<QWidget*>(s.Control);
        switch (s.Kind) {
        case TPrefKind::Text:
            values.push_back(InternalText(static_cast<QLineEdit*>(w)->text()));
            break;
        case TPrefKind::Spin:
            // Reads the spin box's text rather than value(), so typed text that was never
            // committed is still saved. ClampSpin brings it into 1..15: "abc" and "0" become 1,
            // and "40" becomes 15.
            values.push_back(
                std::to_string(ClampSpin(static_cast<TPrefSpin*>(w)->text().toStdString())));
            break;
        case TPrefKind::Bool:
            values.push_back(static_cast<QCheckBox*>(w)->isChecked() ? "1" : "0");
            break;
        case TPrefKind::Time:
            values.push_back(static_cast<QTimeEdit*>(w)->time().toString("HH:mm").toStdString());
            break;
        case TPrefKind::Entry:
            // No selection (index -1) is stored as an empty string, which is how an unlisted
            // stored entry gets cleared on save.
            values.push_back(cboDialUp->currentIndex() >= 0 ? InternalText(cboDialUp->currentText())
                                                            : std::string());
            break;
        }
    }
    SavePreferences(values); // every key, then the flush
    ::UpdateBrowserIntegration([](const std::string& event) { DesktopHooks().Notify(event); });
    DesktopHooks().UpdateShortcuts();
}

void TFrmPreferences::FillDialUpList() {
    cboDialUp->clear();
    for (const std::string& name : platform::CurrentDialUp().EntryNames())
        cboDialUp->addItem(QString::fromStdString(name));
}

void TFrmPreferences::FillLanguageList() {
    // Sorting is switched off while rows are filled because a sorting QTableWidget may move a row
    // as soon as one of its items is set. The remaining cells of row r would then land in the
    // wrong row.
    Languages->setSortingEnabled(false);
    Languages->setRowCount(0);
    for (const TLanguageRow& row : LanguageRows()) {
        const int r = Languages->rowCount();
        Languages->insertRow(r);
        const std::string cells[3] = {row.Name, row.Comment, row.Author};
        for (int c = 0; c < 3; ++c)
            Languages->setItem(r, c, new QTableWidgetItem(ScreenText(cells[c])));
        // The language index is kept on column 0's item so it stays with the row after sorting;
        // FirstSelectedLanguage reads it back.
        Languages->item(r, 0)->setData(Qt::UserRole, row.Index);
    }
    Languages->setSortingEnabled(true);
    Languages->sortByColumn(0, Qt::AscendingOrder);
}

void TFrmPreferences::ApplyFieldRules() {
    for (const TFieldRule& rule : FieldRules())
        ApplyRule(findChild<QCheckBox*>(rule.Box));
}

// A dependent is locked when the box's tick state equals LockedWhenTicked. With Disable set it is
// disabled; otherwise line edits and spin boxes (QTimeEdit included) become read-only. Every
// dependent also gets its Base colour from the application palette: Button when locked, Base when
// not. Because the colour is taken from the application palette and not the widget's current one,
// calling this repeatedly does not drift.
void TFrmPreferences::ApplyRule(QCheckBox* box) {
    const auto found = std::find_if(FieldRules().begin(), FieldRules().end(),
                                    [box](auto& r) { return box->objectName() == r.Box; });
    // A box with no matching rule is left alone.
    if (found == FieldRules().end()) return;
    const bool locked = box->isChecked() == found->LockedWhenTicked;
    const QPalette app = QApplication::palette();
    for (const char* name : found->Dependents) {
        QWidget* w = findChild<QWidget*>(name);
        if (found->Disable)
            w->setEnabled(!locked);
        else if (auto* edit = qobject_cast<QLineEdit*>(w))
            edit->setReadOnly(locked);
        else if (auto* spin = qobject_cast<QAbstractSpinBox*>(w))
            spin->setReadOnly(locked);
        QPalette pal = w->palette();
        pal.setColor(QPalette::Base,
                     locked ? app.color(QPalette::Button) : app.color(QPalette::Base));
        w->setPalette(pal);
    }
}

// Saving comes first so the "PREFERENCES_OK" report follows the integration and shortcut updates.
// accept() then ends exec() in ShowPreferences.
void TFrmPreferences::cmdCloseClick() {
    SaveSettings();
    DesktopHooks().Notify("PREFERENCES_OK");
    accept();
}

void TFrmPreferences::cmdPromptDownloadDirectoryClick() {
    const QString folder =
        BrowseFolder(this, LT("PrefForm.Msg.TypeDownloadDirectory"), editDownloadDirectory->text());
    if (!folder.isEmpty()) editDownloadDirectory->setText(folder);
}

// Among the selected rows, takes the one with the lowest row number, which is the first one shown
// in sorted order. Returns that row's stored language index, or 0 when nothing is selected.
// Callers treat 0 as "no language", so 0 can never name a real entry.
int TFrmPreferences::FirstSelectedLanguage() const {
    int first = -1;
    for (const QModelIndex& i : Languages->selectionModel()->selectedRows())
        if (first < 0 || i.row() < first) first = i.row();
    return first < 0 ? 0 : Languages->item(first, 0)->data(Qt::UserRole).toInt();
}

void TFrmPreferences::cmdApplyClick() {
    const int index = FirstSelectedLanguage();
    if (index == 0) return;
    // Takes effect at once and is not undone by Cancel, because nothing here waits for
    // SaveSettings.
    LangManager->SetCurrentIndex(index);
    LangManager->LoadCurrent();
    // The browser's menu entries carry texts of the language.
    if (FrmMain)
        FrmMain->InstallBrowserMenus();
    else
        ::InstallBrowserMenus();
    ReapplyWindowTexts(); // this dialog among them
}

void TFrmPreferences::cmdCopyClick() {
    // Copy, Delete and Translate act immediately, then rebuild the list so added or removed rows
    // show up; index 0 (no selection) skips both steps.
    if (const int index = FirstSelectedLanguage()) {
        LangManager->CopyLanguage(index);
        FillLanguageList();
    }
}

void TFrmPreferences::cmdDeleteClick() {
    if (const int index = FirstSelectedLanguage()) {
        LangManager->DeleteLanguage(index); // built-in languages stay
        FillLanguageList();
    }
}

void TFrmPreferences::cmdTranslateClick() {
    if (const int index = FirstSelectedLanguage()) {
        LangManager->TranslateLanguage(index);
        FillLanguageList();
    }
}

void TFrmPreferences::cmdUninstallClick() {
    // The uninstall command belongs to the tray and shortcuts module, which
    // is not built yet.
}

// Texts are applied before settings are loaded, and the dialog lives on the stack for one modal
// run. The exec() result is ignored: only cmdCloseClick saves. TakeFirstOpening is true only once
// and records the opening even if the user then cancels.
void ShowPreferences(QWidget* owner) {
    TFrmPreferences dlg(owner);
    dlg.ApplyTexts();
    dlg.LoadSettings();
    if (TakeFirstOpening()) {
        dlg.Pages->setCurrentWidget(dlg.TabWebControl);
        dlg.txtWCUserName->setFocus();
    } else {
        dlg.Pages->setCurrentWidget(dlg.TabJobs);
        dlg.spinMaxDownloadingJobs->setFocus();
    }
    dlg.exec();
}

// Only top-level widgets that expose an invokable "FormShow(QObject*)" are reached; all others are
// skipped. A direct connection runs each handler before this function returns, so every open
// window shows the new texts immediately.
void ReapplyWindowTexts() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->metaObject()->indexOfMethod("FormShow(QObject*)") >= 0)
            QMetaObject::invokeMethod(w, "FormShow", Qt::DirectConnection,
                                      Q_ARG(QObject*, nullptr));
}
