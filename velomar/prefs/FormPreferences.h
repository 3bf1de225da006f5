#pragma once
// The preferences dialog: every setting of section "Main" the user may change,
// read when it opens and written back on OK; the language buttons act at once.
#include <QDialog>
#include <QSpinBox>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTimeEdit;

// A spin field of 1..15 whose text may be anything while typed: a number
// outside the range goes to the nearer bound, text that is not a number
// counts as 1.
class TPrefSpin : public QSpinBox {
    Q_OBJECT
public:
    explicit TPrefSpin(QWidget* parent);

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    int valueFromText(const QString& text) const override;
    void fixup(QString& input) const override;
};

class TFrmPreferences : public QDialog {
    Q_OBJECT
public:
    explicit TFrmPreferences(QWidget* parent = nullptr);

    Q_INVOKABLE void FormShow(QObject* sender); // without a sender: re-apply the texts
    void ApplyTexts();
    void LoadSettings();
    void SaveSettings();
    void FillDialUpList();
    void FillLanguageList();
    // Every dependent-field rule, as on load.
    void ApplyFieldRules();

    void cmdCloseClick();
    void cmdPromptDownloadDirectoryClick();
    void cmdApplyClick();
    void cmdCopyClick();
    void cmdDeleteClick();
    void cmdTranslateClick();
    void cmdUninstallClick();

    // The folder browser: the chosen folder, or an empty text when cancelled.
    // Replaceable so that a run can answer without a user.
    static std::function<QString(QWidget* owner, const QString& title, const QString& start)>
        BrowseFolder;

    QTabWidget* Pages;
    QWidget *TabJobs, *TabAutomation, *TabConnection, *tabSchedule, *TabLanguages, *TabSystem,
        *TabWebControl;
    QPushButton *cmdClose, *cmdCancel;

    // Download
    QGroupBox *GroupLimits, *GroupDefaults;
    TPrefSpin *spinMaxDownloadingJobs, *spinSockets;
    QLabel *lblMaxConcurrentJobs, *lblDownloadDirectory, *lblEngines, *lblNewDirectory;
    QLineEdit* editDownloadDirectory;
    QPushButton* cmdPromptDownloadDirectory;
    QCheckBox *chkDownloadImmediately, *ChkShowJobComplete;

    // Automation
    QGroupBox* GroupFeatures;
    QCheckBox *chkBrowserIntegration, *chkClipboardMonitoring, *chkExtensionExclusions,
        *chkShowAddURL, *chkAggressiveCapturing;
    QLineEdit *editBrowserExtensions, *editClipboardExtensions, *txtExtensionExclusions;

    // Connection
    QGroupBox *GroupErrorHandle, *GroupProxy;
    TPrefSpin *spinMaxRetries, *spinRetryDelay;
    QLabel *lblMaxRetries, *lblRetryDelay, *lblHTTPProxyPort, *lblFTPProxyPort;
    QCheckBox *chkAlwaysRetry, *chkUseHTTPProxy, *chkUseFTPProxy;
    QLineEdit *editHTTPProxyHost, *editHTTPProxyPort, *editFTPProxyHost, *editFTPProxyPort;

    // Schedule
    QGroupBox* groupSchedule;
    QCheckBox *chkStart, *chkUseDialUp, *chkStop, *ChkDisconnectWhenComplete,
        *ChkShutdownWhenDisconnect;
    QTimeEdit *pickStartTime, *pickStopTime;
    QComboBox* cboDialUp;
    QLabel* lblStopAlert;

    // Languages
    QTableWidget* Languages;
    QPushButton *cmdApply, *cmdCopy, *cmdDelete, *cmdTranslate;

    // System
    QGroupBox* GroupSystem;
    QLabel* lblShortcuts;
    QCheckBox *chkStartMenu, *chkProgramsMenu, *chkStartUpMenu, *chkDesktop,
        *chkAutoUpdateOnStartMenu, *chkStartOnTray, *ChkOnlyWindowsStartUp;
    QPushButton* cmdUninstall;

    // WebControl
    QGroupBox *GroupWCTerms, *GroupWCAccount;
    QPlainTextEdit *txtWCTerms1, *txtWCTerms2;
    QCheckBox* ChkWCActive;
    QLabel *lblWCUserName, *lblWCUserEMail;
    QLineEdit *txtWCUserName, *txtWCUserEMail;

private:
    void BuildJobs();
    void BuildAutomation();
    void BuildConnection();
    void BuildSchedule();
    void BuildLanguages();
    void BuildSystem();
    void BuildWebControl();
    void ApplyRule(QCheckBox* box);
    int FirstSelectedLanguage() const;
};

// Makes the dialog over `owner`, loads it, opens it on the first page (the
// WebControl page on the first opening ever) and runs it modally.
void ShowPreferences(QWidget* owner);
// Each open window's show handler with no sender, so that a new language
// reaches every open window.
void ReapplyWindowTexts();
