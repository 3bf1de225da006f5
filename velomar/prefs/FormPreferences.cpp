// The dialog's pages and controls; what they do is in FormPreferencesActions.
#include "prefs/FormPreferences.h"

#include "prefs/UnitPreferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// The Portuguese WebControl text: what the service is and what it asks for.
const char* const kTermsPortuguese =
    "Velomar WebControl\n\n"
    "O WebControl é um serviço que permite:\n"
    "- classificar os seus downloads;\n"
    "- trocar experiências e links de download com os seus amigos;\n"
    "- controlar os seus downloads a distância, por páginas da web.\n\n"
    "O serviço vem ligado. Você pode desligá-lo a qualquer momento nesta página.\n\n"
    "Ele está previsto, em caráter de teste, para a versão BETA 1.0.29.\n\n"
    "Para avisarmos quando ele estiver disponível, informe abaixo o seu nome (ou "
    "apelido) e o seu e-mail. Junto com o aviso você receberá uma senha gerada ao "
    "acaso.\n\n"
    "Sugestões são bem-vindas na página de sugestões do nosso site brasileiro.\n\n"
    "Equipe de desenvolvimento do Velomar.";

// The second terms text, shown in the read-only box below the first one in the terms group.
const char* const kTermsEnglish =
    "\n"
    "The terms of use for Velomar WebControl will be ready in next delivery of software.\n"
    "\n"
    "You should read it.\n"
    "\n"
    "Velomar Development Team.";

// Every widget gets a parent, so Qt frees it with the dialog, and an object name. The constructor
// looks check boxes up by those names through findChild, so a name changed here must also change
// wherever a field rule names that box.
template <class W> W* Make(QWidget* parent, const char* name) {
    auto* w = new W(parent);
    w->setObjectName(name);
    return w;
}

QGroupBox* Group(QWidget* page, const char* name) {
    auto* g = Make<QGroupBox>(page, name);
    return g;
}

// Read-only, with the vertical scroll bar always shown. The text is decoded as UTF-8 so the
// non-ASCII characters in the literals display correctly.
QPlainTextEdit* TermsText(QWidget* parent, const char* name, const char* text) {
    auto* t = Make<QPlainTextEdit>(parent, name);
    t->setReadOnly(true);
    t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    t->setPlainText(QString::fromUtf8(text));
    return t;
}

// Labels that may hold longer text wrap inside their grid cell instead of widening the fixed-size
// dialog.
QLabel* Note(QWidget* parent, const char* name) {
    auto* l = Make<QLabel>(parent, name);
    l->setWordWrap(true);
    return l;
}

} // namespace

// Every preference spin box accepts 1 to 15. CorrectToNearestValue makes an out-of-range entry
// snap to the nearest valid value when editing ends, instead of reverting to the previous one.
TPrefSpin::TPrefSpin(QWidget* parent) : QSpinBox(parent) {
    setRange(1, 15);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

// Accepting any text lets the user type freely; the number is worked out afterwards, both by
// valueFromText and by fixup, through ClampSpin.
QValidator::State TPrefSpin::validate(QString& /*input*/, int& /*pos*/) const {
    return QValidator::Acceptable; // any text; valueFromText reads it
}

// The spin box's value is whatever ClampSpin makes of the typed text, so text that validate let
// through still yields a number.
int TPrefSpin::valueFromText(const QString& text) const {
    return ClampSpin(text.toStdString());
}

// Rewrites the shown text as the plain number ClampSpin gives, so the field shows the same value
// that valueFromText uses.
void TPrefSpin::fixup(QString& input) const {
    input = QString::number(ClampSpin(input.toStdString()));
}

// The Build calls run first because the connections below use members they create: check boxes
// found by name, chkClipboardMonitoring, and cmdApply and TabLanguages from the language page. The
// tabs appear in the order of these calls, since each addTab appends.
TFrmPreferences::TFrmPreferences(QWidget* parent) : QDialog(parent) {
    setObjectName("FrmPreferences");
    // The dialog cannot be resized, so each page's layout has to fit into 457 by 333 pixels
    // together with the button strip.
    setFixedSize(457, 333);
    Pages = Make<QTabWidget>(this, "Pages");
    BuildJobs();
    BuildAutomation();
    BuildConnection();
    BuildSchedule();
    BuildLanguages();
    BuildSystem();
    BuildWebControl();

    cmdClose = Make<QPushButton>(this, "cmdClose");
    cmdCancel = Make<QPushButton>(this, "cmdCancel");
    // This matches the first page shown, which is not the language page; after that, the
    // tab-change handler sets the default button.
    cmdClose->setDefault(true);
    // The stretch pushes Close and Cancel to the right edge of the strip under the tab widget.
    auto* strip = new QHBoxLayout;
    strip->addStretch();
    strip->addWidget(cmdClose);
    strip->addWidget(cmdCancel);
    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(6, 6, 6, 6);
    all->addWidget(Pages);
    all->addLayout(strip);
    connect(cmdClose, &QPushButton::clicked, this, &TFrmPreferences::cmdCloseClick);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Each box applies its own rule when clicked; the clipboard rule also runs
    // from the two boxes below it.
    for (const TFieldRule& rule : FieldRules()) {
        // findChild searches all descendants for the rule's Box object name, so the box can sit on
        // any page. The lambda captures the box so each rule is applied to its own control.
        auto* box = findChild<QCheckBox*>(rule.Box);
        connect(box, &QCheckBox::toggled, this, [this, box] { ApplyRule(box); });
    }
    for (QCheckBox* b : {chkShowAddURL, chkAggressiveCapturing})
        connect(b, &QCheckBox::toggled, this, [this] { ApplyRule(chkClipboardMonitoring); });
    // Apply is the default button while the language page is shown.
    connect(Pages, &QTabWidget::currentChanged, this, [this](int) {
        // Compared by widget rather than by index, so the check stays correct if the tab order
        // changes. Exactly one of the two buttons is default at a time, so Enter triggers Apply on
        // the language page and Close on every other page.
        const bool languages = Pages->currentWidget() == TabLanguages;
        cmdApply->setDefault(languages);
        cmdClose->setDefault(!languages);
    });
}

// The job defaults page: a limits group with the concurrent-job spin box, then a grid of folder,
// engine count and new-job options.
void TFrmPreferences::BuildJobs() {
    TabJobs = Make<QWidget>(Pages, "TabJobs");
    Pages->addTab(TabJobs, QString());
    GroupLimits = Group(TabJobs, "GroupLimits");
    spinMaxDownloadingJobs = Make<TPrefSpin>(GroupLimits, "spinMaxDownloadingJobs");
    lblMaxConcurrentJobs = Make<QLabel>(GroupLimits, "lblMaxConcurrentJobs");
    auto* limits = new QHBoxLayout(GroupLimits);
    limits->addWidget(lblMaxConcurrentJobs);
    limits->addWidget(spinMaxDownloadingJobs);
    // The trailing stretch keeps the label and spin box at their natural width on the left.
    limits->addStretch();

    GroupDefaults = Group(TabJobs, "GroupDefaults");
    lblDownloadDirectory = Make<QLabel>(GroupDefaults, "lblDownloadDirectory");
    editDownloadDirectory = Make<QLineEdit>(GroupDefaults, "editDownloadDirectory");
    cmdPromptDownloadDirectory = Make<QPushButton>(GroupDefaults, "cmdPromptDownloadDirectory");
    cmdPromptDownloadDirectory->setText("...");
    // Fixed at 28 pixels, so the button stays just wide enough for its text and the edit takes the
    // rest of row 0.
    cmdPromptDownloadDirectory->setFixedWidth(28);
    lblEngines = Make<QLabel>(GroupDefaults, "lblEngines");
    spinSockets = Make<TPrefSpin>(GroupDefaults, "spinSockets");
    lblNewDirectory = Note(GroupDefaults, "lblNewDirectory");
    chkDownloadImmediately = Make<QCheckBox>(GroupDefaults, "chkDownloadImmediately");
    ChkShowJobComplete = Make<QCheckBox>(GroupDefaults, "ChkShowJobComplete");
    auto* d = new QGridLayout(GroupDefaults);
    d->addWidget(lblDownloadDirectory, 0, 0);
    d->addWidget(editDownloadDirectory, 0, 1);
    d->addWidget(cmdPromptDownloadDirectory, 0, 2);
    d->addWidget(lblEngines, 1, 0);
    // The spin box sits in its own row layout with a stretch, spanning columns 1 and 2, so it
    // keeps its natural width instead of filling the cell.
    auto* engines = new QHBoxLayout;
    engines->addWidget(spinSockets);
    engines->addStretch();
    d->addLayout(engines, 1, 1, 1, 2);
    // Rows 2 to 4 span all three columns, so the note and the check boxes line up under the label
    // column.
    d->addWidget(lblNewDirectory, 2, 0, 1, 3);
    d->addWidget(chkDownloadImmediately, 3, 0, 1, 3);
    d->addWidget(ChkShowJobComplete, 4, 0, 1, 3);
    connect(cmdPromptDownloadDirectory, &QPushButton::clicked, this,
            &TFrmPreferences::cmdPromptDownloadDirectoryClick);

    auto* page = new QVBoxLayout(TabJobs);
    page->addWidget(GroupLimits);
    page->addWidget(GroupDefaults);
    page->addStretch();
}

void TFrmPreferences::BuildAutomation() {
    TabAutomation = Make<QWidget>(Pages, "TabAutomation");
    Pages->addTab(TabAutomation, QString());
    GroupFeatures = Group(TabAutomation, "GroupFeatures");
    chkBrowserIntegration = Make<QCheckBox>(GroupFeatures, "chkBrowserIntegration");
    editBrowserExtensions = Make<QLineEdit>(GroupFeatures, "editBrowserExtensions");
    chkClipboardMonitoring = Make<QCheckBox>(GroupFeatures, "chkClipboardMonitoring");
    editClipboardExtensions = Make<QLineEdit>(GroupFeatures, "editClipboardExtensions");
    chkExtensionExclusions = Make<QCheckBox>(GroupFeatures, "chkExtensionExclusions");
    txtExtensionExclusions = Make<QLineEdit>(GroupFeatures, "txtExtensionExclusions");
    chkShowAddURL = Make<QCheckBox>(GroupFeatures, "chkShowAddURL");
    chkAggressiveCapturing = Make<QCheckBox>(GroupFeatures, "chkAggressiveCapturing");
    auto* f = new QVBoxLayout(GroupFeatures);
    // Added in this order, one per row, so each edit field sits under the check box listed before
    // it.
    for (QWidget* w : std::initializer_list<QWidget*>{
             chkBrowserIntegration, editBrowserExtensions, chkClipboardMonitoring,
             editClipboardExtensions, chkExtensionExclusions, txtExtensionExclusions, chkShowAddURL,
             chkAggressiveCapturing})
        f->addWidget(w);
    auto* page = new QVBoxLayout(TabAutomation);
    page->addWidget(GroupFeatures);
    page->addStretch();
}

void TFrmPreferences::BuildConnection() {
    TabConnection = Make<QWidget>(Pages, "TabConnection");
    Pages->addTab(TabConnection, QString());
    GroupErrorHandle = Group(TabConnection, "GroupErrorHandle");
    lblMaxRetries = Make<QLabel>(GroupErrorHandle, "lblMaxRetries");
    spinMaxRetries = Make<TPrefSpin>(GroupErrorHandle, "spinMaxRetries");
    lblRetryDelay = Make<QLabel>(GroupErrorHandle, "lblRetryDelay");
    spinRetryDelay = Make<TPrefSpin>(GroupErrorHandle, "spinRetryDelay");
    chkAlwaysRetry = Make<QCheckBox>(GroupErrorHandle, "chkAlwaysRetry");
    auto* e = new QGridLayout(GroupErrorHandle);
    e->addWidget(lblMaxRetries, 0, 0);
    e->addWidget(spinMaxRetries, 0, 1);
    e->addWidget(lblRetryDelay, 1, 0);
    e->addWidget(spinRetryDelay, 1, 1);
    e->addWidget(chkAlwaysRetry, 2, 0, 1, 2);
    // Column 2 takes the spare width, so the spin boxes keep their size next to their labels.
    e->setColumnStretch(2, 1);

    GroupProxy = Group(TabConnection, "GroupProxy");
    chkUseHTTPProxy = Make<QCheckBox>(GroupProxy, "chkUseHTTPProxy");
    editHTTPProxyHost = Make<QLineEdit>(GroupProxy, "editHTTPProxyHost");
    lblHTTPProxyPort = Make<QLabel>(GroupProxy, "lblHTTPProxyPort");
    editHTTPProxyPort = Make<QLineEdit>(GroupProxy, "editHTTPProxyPort");
    chkUseFTPProxy = Make<QCheckBox>(GroupProxy, "chkUseFTPProxy");
    editFTPProxyHost = Make<QLineEdit>(GroupProxy, "editFTPProxyHost");
    lblFTPProxyPort = Make<QLabel>(GroupProxy, "lblFTPProxyPort");
    editFTPProxyPort = Make<QLineEdit>(GroupProxy, "editFTPProxyPort");
    // The port fields are fixed at 60 pixels, so the host fields in column 0 take the rest of each
    // row.
    editHTTPProxyPort->setFixedWidth(60);
    editFTPProxyPort->setFixedWidth(60);
    auto* p = new QGridLayout(GroupProxy);
    p->addWidget(chkUseHTTPProxy, 0, 0, 1, 3);
    p->addWidget(editHTTPProxyHost, 1, 0);
    p->addWidget(lblHTTPProxyPort, 1, 1);
    p->addWidget(editHTTPProxyPort, 1, 2);
    p->addWidget(chkUseFTPProxy, 2, 0, 1, 3);
    p->addWidget(editFTPProxyHost, 3, 0);
    p->addWidget(lblFTPProxyPort, 3, 1);
    p->addWidget(editFTPProxyPort, 3, 2);

    // The two groups sit side by side: the error group keeps its natural width (stretch 0), the
    // proxy group takes the remaining width (stretch 1), and both stay at the top.
    auto* page = new QHBoxLayout(TabConnection);
    page->addWidget(GroupErrorHandle, 0, Qt::AlignTop);
    page->addWidget(GroupProxy, 1, Qt::AlignTop);
}

void TFrmPreferences::BuildSchedule() {
    tabSchedule = Make<QWidget>(Pages, "tabSchedule");
    Pages->addTab(tabSchedule, QString());
    groupSchedule = Group(tabSchedule, "groupSchedule");
    chkStart = Make<QCheckBox>(groupSchedule, "chkStart");
    pickStartTime = Make<QTimeEdit>(groupSchedule, "pickStartTime");
    chkUseDialUp = Make<QCheckBox>(groupSchedule, "chkUseDialUp");
    cboDialUp = Make<QComboBox>(groupSchedule, "cboDialUp");
    cboDialUp->setEditable(false);
    chkStop = Make<QCheckBox>(groupSchedule, "chkStop");
    pickStopTime = Make<QTimeEdit>(groupSchedule, "pickStopTime");
    lblStopAlert = Note(groupSchedule, "lblStopAlert");
    ChkDisconnectWhenComplete = Make<QCheckBox>(groupSchedule, "ChkDisconnectWhenComplete");
    ChkShutdownWhenDisconnect = Make<QCheckBox>(groupSchedule, "ChkShutdownWhenDisconnect");
    for (QTimeEdit* t : {pickStartTime, pickStopTime})
        t->setDisplayFormat("HH:mm");
    auto* g = new QGridLayout(groupSchedule);
    g->addWidget(chkStart, 0, 0);
    g->addWidget(pickStartTime, 0, 1);
    g->addWidget(chkUseDialUp, 1, 0, 1, 2);
    g->addWidget(cboDialUp, 2, 0, 1, 2);
    g->addWidget(chkStop, 3, 0);
    g->addWidget(pickStopTime, 3, 1);
    // The note and the last two check boxes span three columns; column 2 stretches so the time
    // pickers stay narrow.
    g->addWidget(lblStopAlert, 4, 0, 1, 3);
    g->addWidget(ChkDisconnectWhenComplete, 5, 0, 1, 3);
    g->addWidget(ChkShutdownWhenDisconnect, 6, 0, 1, 3);
    g->setColumnStretch(2, 1);
    auto* page = new QVBoxLayout(tabSchedule);
    page->addWidget(groupSchedule);
    page->addStretch();
}

void TFrmPreferences::BuildLanguages() {
    TabLanguages = Make<QWidget>(Pages, "TabLanguages");
    Pages->addTab(TabLanguages, QString());
    Languages = Make<QTableWidget>(TabLanguages, "Languages");
    // The three columns start at 100, 150 and 150 pixels. The header minimum of 50 is the lowest
    // any column can go.
    Languages->setColumnCount(3);
    Languages->setShowGrid(true);
    Languages->setSelectionBehavior(QAbstractItemView::SelectRows);
    Languages->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The table is read-only. Rows are selected whole, several at once if wanted, and the hidden
    // row header leaves rows at 20 pixels each.
    Languages->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Languages->verticalHeader()->hide();
    Languages->verticalHeader()->setDefaultSectionSize(20);
    Languages->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Languages->horizontalHeader()->setMinimumSectionSize(50);
    const int widths[3] = {100, 150, 150};
    for (int c = 0; c < 3; ++c) {
        Languages->setHorizontalHeaderItem(c, new QTableWidgetItem);
        Languages->setColumnWidth(c, widths[c]);
    }
    // Enforces a per-column floor above the header's own 50-pixel minimum: dragging column 0 to 70
    // sets it back to 100, while column 2 may shrink to 50. The corrective setColumnWidth emits
    // sectionResized again, but with the size equal to the floor, so the check passes and nothing
    // repeats.
    connect(Languages->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int c, int, int size) {
                const int least[3] = {100, 100, 50};
                if (c >= 0 && c < 3 && size < least[c]) Languages->setColumnWidth(c, least[c]);
            });
    cmdApply = Make<QPushButton>(TabLanguages, "cmdApply");
    cmdCopy = Make<QPushButton>(TabLanguages, "cmdCopy");
    cmdDelete = Make<QPushButton>(TabLanguages, "cmdDelete");
    cmdTranslate = Make<QPushButton>(TabLanguages, "cmdTranslate");
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {cmdApply, cmdCopy, cmdDelete, cmdTranslate}) {
        // With autoDefault off, focus on one of these buttons does not take over Enter; the
        // default button is chosen only by the tab-change handler.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    auto* page = new QHBoxLayout(TabLanguages);
    // The table takes all spare width, and the button column keeps its natural width.
    page->addWidget(Languages, 1);
    page->addLayout(buttons);
    connect(cmdApply, &QPushButton::clicked, this, &TFrmPreferences::cmdApplyClick);
    connect(cmdCopy, &QPushButton::clicked, this, &TFrmPreferences::cmdCopyClick);
    connect(cmdDelete, &QPushButton::clicked, this, &TFrmPreferences::cmdDeleteClick);
    connect(cmdTranslate, &QPushButton::clicked, this, &TFrmPreferences::cmdTranslateClick);
}

void TFrmPreferences::BuildSystem() {
    TabSystem = Make<QWidget>(Pages, "TabSystem");
    Pages->addTab(TabSystem, QString());
    GroupSystem = Group(TabSystem, "GroupSystem");
    lblShortcuts = Make<QLabel>(GroupSystem, "lblShortcuts");
    chkStartMenu = Make<QCheckBox>(GroupSystem, "chkStartMenu");
    chkProgramsMenu = Make<QCheckBox>(GroupSystem, "chkProgramsMenu");
    chkStartUpMenu = Make<QCheckBox>(GroupSystem, "chkStartUpMenu");
    chkDesktop = Make<QCheckBox>(GroupSystem, "chkDesktop");
    chkAutoUpdateOnStartMenu = Make<QCheckBox>(GroupSystem, "chkAutoUpdateOnStartMenu");
    chkStartOnTray = Make<QCheckBox>(GroupSystem, "chkStartOnTray");
    ChkOnlyWindowsStartUp = Make<QCheckBox>(GroupSystem, "ChkOnlyWindowsStartUp");
    cmdUninstall = Make<QPushButton>(GroupSystem, "cmdUninstall");
    // Like the language buttons, focusing Uninstall does not make Enter press it.
    cmdUninstall->setAutoDefault(false);
    auto* g = new QGridLayout(GroupSystem);
    g->addWidget(lblShortcuts, 0, 0, 1, 3);
    // Row 0 holds the label, and the loop puts the six check boxes on rows 1 to 6. That leaves row
    // 7 for ChkOnlyWindowsStartUp and row 8 for cmdUninstall.
    int row = 1;
    for (QCheckBox* b : {chkStartMenu, chkProgramsMenu, chkStartUpMenu, chkDesktop,
                         chkAutoUpdateOnStartMenu, chkStartOnTray})
        g->addWidget(b, row++, 0, 1, 3);
    g->addWidget(ChkOnlyWindowsStartUp, row++, 1, 1, 2); // indented under the previous
    g->addWidget(cmdUninstall, row, 2, Qt::AlignRight);
    // Column 0 is kept at least 20 pixels wide, which is the indent of the box placed from column
    // 1.
    g->setColumnMinimumWidth(0, 20);
    g->setColumnStretch(2, 1);
    connect(cmdUninstall, &QPushButton::clicked, this, &TFrmPreferences::cmdUninstallClick);
    auto* page = new QVBoxLayout(TabSystem);
    page->addWidget(GroupSystem);
    page->addStretch();
}

void TFrmPreferences::BuildWebControl() {
    TabWebControl = Make<QWidget>(Pages, "TabWebControl");
    Pages->addTab(TabWebControl, QString());
    GroupWCTerms = Group(TabWebControl, "GroupWCTerms");
    // Both texts are read-only and scroll on their own. The terms group gets stretch 1 below, so
    // they share the height the account group leaves over.
    txtWCTerms1 = TermsText(GroupWCTerms, "txtWCTerms1", kTermsPortuguese);
    txtWCTerms2 = TermsText(GroupWCTerms, "txtWCTerms2", kTermsEnglish);
    auto* t = new QVBoxLayout(GroupWCTerms);
    t->addWidget(txtWCTerms1);
    t->addWidget(txtWCTerms2);

    GroupWCAccount = Group(TabWebControl, "GroupWCAccount");
    ChkWCActive = Make<QCheckBox>(GroupWCAccount, "ChkWCActive");
    lblWCUserName = Make<QLabel>(GroupWCAccount, "lblWCUserName");
    txtWCUserName = Make<QLineEdit>(GroupWCAccount, "txtWCUserName");
    lblWCUserEMail = Make<QLabel>(GroupWCAccount, "lblWCUserEMail");
    txtWCUserEMail = Make<QLineEdit>(GroupWCAccount, "txtWCUserEMail");
    // Typing stops at 200 characters in both the name field and the e-mail field.
    txtWCUserName->setMaxLength(200);
    txtWCUserEMail->setMaxLength(200);
    auto* a = new QGridLayout(GroupWCAccount);
    a->addWidget(ChkWCActive, 0, 0, 1, 2);
    a->addWidget(lblWCUserName, 1, 0);
    a->addWidget(txtWCUserName, 1, 1);
    a->addWidget(lblWCUserEMail, 2, 0);
    a->addWidget(txtWCUserEMail, 2, 1);

    auto* page = new QVBoxLayout(TabWebControl);
    page->addWidget(GroupWCTerms, 1);
    page->addWidget(GroupWCAccount);
}
