// The preferences dialog offscreen: the first page, the terms per language,
// the dependent fields from the moment it opens, the dial-up list, what OK and
// Cancel write, the language buttons and a language change reaching the main
// window.
#include "prefs/FormPreferences.h"
#include "prefs/UnitPreferences.h"

#include "desktop/FormMain.h"
#include "desktop/UnitDesktopHooks.h"
#include "desktop/testing/DesktopFixture.h"
#include "i18n/UnitLanguageManagement.h"
#include "platform/Cp1252.h"
#include "platform/dbus/DialUp.h"
#include "storage/UnitLogFiles.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

using desktop_testing::AnswerNextDialog;
using platform::testing::ReadFile;
using platform::testing::TempDir;
using platform::testing::WriteFile;

namespace {

// Records Notify and UpdateShortcuts calls in the order they happen, so tests can check the
// sequence. ShowPreferences opens the real dialog over FrmMain, which lets the main window's
// Preferences menu reach it.
class RecordingHooks : public TDesktopHooks {
public:
    std::vector<std::string> calls;
    void Notify(const std::string& event) override { calls.push_back("Notify " + event); }
    void UpdateShortcuts() override { calls.push_back("UpdateShortcuts"); }
    void ShowPreferences() override { ::ShowPreferences(FrmMain); }
};

// Reports whatever `names` holds, in that order; dialing and hanging up do nothing.
class FakeDialUp : public platform::DialUp {
public:
    std::vector<std::string> names;
    std::vector<std::string> EntryNames() override { return names; }
    Result Dial(const std::string&, int) override { return {}; }
    void HangUpAll() override {}
};

class PreferencesDialogTest : public ::testing::Test {
protected:
    // `extra` is appended to the written settings file as "Key=Value\r\n" lines. The hooks and
    // dial-up fakes are installed before StartModules so that starting modules already use them.
    void Open(const std::string& extra = "") {
        desktop_testing::UseProgramFolder(dir);
        WriteFile(dir.File("velomar.ini"), desktop_testing::InstalledSettings(dir, extra));
        SetDesktopHooks(&hooks);
        platform::SetDialUp(&dialUp);
        StartModules();
        LangManager->LoadCurrent();
    }
    void TearDown() override {
        // Modules stop before the fakes are removed, so nothing reaches a hook or dial-up service
        // that has already been detached.
        StopModules();
        platform::SetDialUp(nullptr);
        SetDesktopHooks(nullptr);
    }
    // A loaded dialog, as ShowPreferences makes it.
    std::unique_ptr<TFrmPreferences> Dialog() {
        auto dlg = std::make_unique<TFrmPreferences>();
        dlg->ApplyTexts();
        dlg->LoadSettings();
        return dlg;
    }
    std::string Main(const std::string& key) {
        // The "<absent>" default tells a key that was never written apart from one saved as an
        // empty string.
        return SettingsFile->ReadString("Main", key, "<absent>");
    }
    void SelectLanguage(TFrmPreferences& dlg, int index) {
        // Rows are matched by stored language index, not by position, because sorting by name
        // moves them. Clearing first leaves this row as the only selection.
        dlg.Languages->clearSelection();
        for (int r = 0; r < dlg.Languages->rowCount(); ++r)
            if (dlg.Languages->item(r, 0)->data(Qt::UserRole).toInt() == index)
                dlg.Languages->selectRow(r);
    }

    TempDir dir;
    RecordingHooks hooks;
    FakeDialUp dialUp;
};

} // namespace

TEST_F(PreferencesDialogTest, FirstOpeningShowsTheWebControlPageAndOnlyTheFirst) {
    Open();
    // Removing the key makes the next opening count as the first one.
    SettingsFile->DeleteKey("Main", "WebControl.Installed");
    std::string page, focus;
    const auto look = [&](QDialog* d) {
        auto* dlg = static_cast<TFrmPreferences*>(d);
        page = dlg->Pages->currentWidget()->objectName().toStdString();
        focus = dlg->focusWidget() ? dlg->focusWidget()->objectName().toStdString() : "";
        // Rejecting ends the modal run so ShowPreferences returns to the test.
        dlg->reject();
    };
    bool seen = false;
    AnswerNextDialog(look, &seen);
    ShowPreferences(nullptr);
    ASSERT_TRUE(seen);
    EXPECT_EQ(page, "TabWebControl");
    EXPECT_EQ(focus, "txtWCUserName");
    EXPECT_EQ(Main("WebControl.Installed"), "1"); // written on opening, Cancel or not

    AnswerNextDialog(look);
    ShowPreferences(nullptr);
    EXPECT_EQ(page, "TabJobs");
    EXPECT_EQ(focus, "spinMaxDownloadingJobs");
}

TEST_F(PreferencesDialogTest, TermsFollowTheLanguage) {
    Open();
    for (const auto& [index, shown] :
         {std::pair{-2, "txtWCTerms2"}, std::pair{-1, "txtWCTerms1"}}) {
        LangManager->SetCurrentIndex(index);
        LangManager->LoadCurrent();
        auto dlg = Dialog();
        dlg->Pages->setCurrentWidget(dlg->TabWebControl);
        dlg->show();
        EXPECT_EQ(dlg->txtWCTerms1->isVisible(), std::string(shown) == "txtWCTerms1") << index;
        EXPECT_EQ(dlg->txtWCTerms2->isVisible(), std::string(shown) == "txtWCTerms2") << index;
        // The expected title is converted from Cp1252, the encoding the test assumes LangText
        // returns.
        EXPECT_EQ(dlg->windowTitle().toStdString(),
                  platform::Cp1252ToUtf8(LangText("PrefForm.Caption")));
    }
}

TEST_F(PreferencesDialogTest, DependentFieldsFollowTheirBoxesFromTheStart) {
    // Each rule starts in a known state: AlwaysRetry ticked locks the retries spin, exclusions off
    // locks their text, and the HTTP proxy on leaves its host editable. Scheduled start off
    // disables the start picker, and dial-up off disables the entry list.
    Open("AlwaysRetry=1\r\nApplyExtensionExclusions=0\r\nHTTP.ProxyEnabled=1\r\n"
         "ScheduledStartUp=0\r\nScheduledHangUp=1\r\nUseDialUp=0\r\nWebControl.Active=0\r\n");
    auto dlg = Dialog();
    EXPECT_TRUE(dlg->spinMaxRetries->isReadOnly());
    EXPECT_TRUE(dlg->txtExtensionExclusions->isReadOnly());
    EXPECT_FALSE(dlg->editHTTPProxyHost->isReadOnly());
    EXPECT_TRUE(dlg->editFTPProxyPort->isReadOnly());
    EXPECT_TRUE(dlg->txtWCUserName->isReadOnly());
    EXPECT_FALSE(dlg->pickStartTime->isEnabled());
    EXPECT_TRUE(dlg->pickStopTime->isEnabled());
    EXPECT_FALSE(dlg->cboDialUp->isEnabled());
    EXPECT_EQ(dlg->spinMaxRetries->palette().color(QPalette::Base),
              QApplication::palette().color(QPalette::Button));

    // Each click flips its box, and the dependents must follow at once: the retries spin unlocks
    // and its colour returns to Base.
    dlg->chkAlwaysRetry->click();
    dlg->chkExtensionExclusions->click();
    dlg->chkStart->click();
    dlg->chkUseHTTPProxy->click();
    EXPECT_FALSE(dlg->spinMaxRetries->isReadOnly());
    EXPECT_FALSE(dlg->txtExtensionExclusions->isReadOnly());
    EXPECT_TRUE(dlg->pickStartTime->isEnabled());
    EXPECT_TRUE(dlg->editHTTPProxyHost->isReadOnly());
    EXPECT_EQ(dlg->spinMaxRetries->palette().color(QPalette::Base),
              QApplication::palette().color(QPalette::Base));
}

TEST_F(PreferencesDialogTest, StoredDialUpEntryIsSelectedOnlyWhileListed) {
    dialUp.names = {"Office VPN", "Mobile Provider", "Home DSL"};
    // The lowercase stored name must still select the listed "Mobile Provider".
    Open("DialUpEntry=mobile provider\r\n");
    auto dlg = Dialog();
    ASSERT_EQ(dlg->cboDialUp->count(), 3);
    EXPECT_EQ(dlg->cboDialUp->itemText(0), "Office VPN"); // the service's order
    EXPECT_EQ(dlg->cboDialUp->currentText(), "Mobile Provider");

    SettingsFile->WriteString("Main", "DialUpEntry", "Gone Provider");
    auto again = Dialog();
    EXPECT_EQ(again->cboDialUp->currentIndex(), -1);
    // An entry no longer listed leaves no selection, and saving turns it into an empty value.
    again->SaveSettings();
    EXPECT_EQ(Main("DialUpEntry"), "");
}

TEST_F(PreferencesDialogTest, OkWithoutChangesRewritesEveryKeyAndReports) {
    // "bad" is not a valid "HH:mm" time, so what gets saved is whatever the picker showed, not the
    // stored text.
    Open("DownloadDirectory=/tmp/x\r\nScheduledStartUpTime=bad\r\n");
    auto dlg = Dialog();
    hooks.calls.clear();
    dlg->cmdClose->click();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    // Integration re-applied (it may report a new setup), shortcuts, then the report.
    ASSERT_GE(hooks.calls.size(), 2u);
    EXPECT_EQ(hooks.calls[hooks.calls.size() - 2], "UpdateShortcuts");
    EXPECT_EQ(hooks.calls.back(), "Notify PREFERENCES_OK");
    for (const TPrefSetting& s : PrefSettings())
        EXPECT_NE(Main(s.Key), "<absent>") << s.Key;
    EXPECT_EQ(Main("ScheduledStartUpTime"), "19:00"); // what the picker showed
    EXPECT_EQ(Main("MaxDownloadingJobs"), "5");
    // Flushed: the INI file itself holds the keys.
    EXPECT_NE(ReadFile(SettingsFileName()).find("RetryDelay=10"), std::string::npos);
}

TEST_F(PreferencesDialogTest, SpinTextIsReadAsOneToFifteen) {
    Open();
    auto dlg = Dialog();
    for (const auto& [text, stored] :
         {std::pair{"abc", "1"}, std::pair{"40", "15"}, std::pair{"0", "1"}, std::pair{"7", "7"}}) {
        // Setting the spin box's inner line edit bypasses the validator, so SaveSettings' clamping
        // of raw text is what gets tested.
        dlg->spinSockets->findChild<QLineEdit*>()->setText(text);
        dlg->SaveSettings();
        EXPECT_EQ(Main("Sockets"), stored) << text;
    }
}

TEST_F(PreferencesDialogTest, CancelWritesNothing) {
    Open();
    auto dlg = Dialog();
    dlg->editHTTPProxyHost->setText("proxy.example");
    dlg->chkDownloadImmediately->click();
    const std::string before = Main("DownloadImmediately");
    dlg->cmdCancel->click();
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    // Even a key the dialog never wrote stays absent, showing that Cancel saves nothing at all.
    EXPECT_EQ(Main("HTTP.ProxyHost"), "<absent>");
    EXPECT_EQ(Main("DownloadImmediately"), before);
    EXPECT_TRUE(hooks.calls.empty());
}

TEST_F(PreferencesDialogTest, FolderBrowserReplacesTheFolderUnlessCancelled) {
    Open();
    // BrowseFolder is a static shared by all dialogs, so it is restored at the end. EXPECT checks
    // do not return early, so the restore still runs.
    const auto saved = TFrmPreferences::BrowseFolder;
    QString answer = "/srv/downloads";
    QString title;
    TFrmPreferences::BrowseFolder = [&](QWidget*, const QString& t, const QString&) {
        title = t;
        return answer;
    };
    auto dlg = Dialog();
    dlg->cmdPromptDownloadDirectory->click();
    EXPECT_EQ(dlg->editDownloadDirectory->text(), "/srv/downloads");
    EXPECT_EQ(title.toStdString(), LangText("PrefForm.Msg.TypeDownloadDirectory"));
    answer.clear();
    // An empty answer stands for a cancelled browser and must keep the previous folder.
    dlg->cmdPromptDownloadDirectory->click();
    EXPECT_EQ(dlg->editDownloadDirectory->text(), "/srv/downloads");
    TFrmPreferences::BrowseFolder = saved;
}

TEST_F(PreferencesDialogTest, LanguageButtonsActAtOnceAndSurviveCancel) {
    Open();
    auto dlg = Dialog();
    ASSERT_EQ(dlg->Languages->rowCount(), 2);
    EXPECT_EQ(dlg->Languages->item(0, 0)->text(), "English"); // sorted by name

    SelectLanguage(*dlg, -2);
    dlg->cmdCopy->click(); // "< New Language >" as language 1
    ASSERT_EQ(dlg->Languages->rowCount(), 3);
    EXPECT_EQ(LangManager->LanguageCount(), 1);
    // The copy is named "< New Language >". '<' sorts before 'E', so the new row moves ahead of
    // "English".
    EXPECT_EQ(dlg->Languages->item(0, 0)->text(), "< New Language >");

    SetTranslationEditor([](const std::string&, const std::vector<std::string>& lines) {
        std::vector<std::string> out = lines;
        out.push_back("Language.Comment=edited");
        return out;
    });
    SelectLanguage(*dlg, 1);
    dlg->cmdTranslate->click();
    SetTranslationEditor(nullptr);
    const std::string file = SettingsFile->ReadString("Languages", "1", "");
    EXPECT_NE(ReadFile(file).find("edited"), std::string::npos);

    SelectLanguage(*dlg, -1);
    // Language -1 is built in, so deleting it leaves all three rows.
    dlg->cmdDelete->click(); // built in: nothing happens
    EXPECT_EQ(dlg->Languages->rowCount(), 3);

    dlg->cmdCancel->click();
    // Cancel does not undo the copy or the translation made earlier.
    EXPECT_EQ(LangManager->LanguageCount(), 1);
    EXPECT_TRUE(std::filesystem::exists(file));

    auto next = Dialog();
    SelectLanguage(*next, 1);
    next->cmdDelete->click();
    next->cmdCancel->click();
    EXPECT_EQ(LangManager->LanguageCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(file));

    next->Languages->clearSelection();
    // With no row selected the index is 0, so the list stays at two rows.
    next->cmdDelete->click(); // no row: nothing
    EXPECT_EQ(next->Languages->rowCount(), 2);
}

TEST_F(PreferencesDialogTest, ApplyReachesTheOpenMainWindow) {
    Open();
    TFrmMain frm;
    ASSERT_TRUE(frm.FormCreate());
    frm.show();
    EXPECT_EQ(frm.mnuDeleteJob->text().toStdString(), LangText("MainForm.mnuDeleteJob"));

    bool seen = false;
    std::string title;
    AnswerNextDialog(
        [&](QDialog* d) {
            auto* dlg = static_cast<TFrmPreferences*>(d);
            dlg->Pages->setCurrentWidget(dlg->TabLanguages);
            SelectLanguage(*dlg, -1);
            dlg->cmdApply->click();
            title = dlg->windowTitle().toStdString();
            dlg->cmdCancel->click();
        },
        &seen);
    // The menu opens the dialog through RecordingHooks::ShowPreferences. The answer applies
    // language -1 and records the dialog's title before cancelling.
    frm.mnuPreferences->trigger();
    ASSERT_TRUE(seen);
    EXPECT_EQ(SettingsFile->ReadInteger("Languages", "Current", 0), -1);
    // The main window's menu text changes even though the dialog was cancelled.
    EXPECT_EQ(frm.mnuDeleteJob->text(), QString::fromUtf8("Apagar..."));
    EXPECT_EQ(title, "Prefer\xC3\xAAncias");
}
