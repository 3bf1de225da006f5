/*
 * Builds the main window and keeps it current: a job table and the log of the job chosen in it,
 * both refilled from the job manager, plus the engine's prompts and a 500 ms timer. The
 * constructor only builds widgets; FormCreate must run next to load texts, hook the job manager's
 * OnChange, fill the table and start the timer. Job-manager changes and messages from other
 * instances only raise pending flags, which DoTimerTasks clears and serves in a fixed order on
 * each tick. Each row keeps its job pointer and last drawn state as data on its column-0 item,
 * read back through RowJob.
 */
#include "desktop/FormMain.h"
#include "storage/UnitKeys.h"

#include "desktop/FormTerms.h"
#include "desktop/UnitCompanion.h"
#include "desktop/UnitDesktopHooks.h"
#include "desktop/UnitDesktopProgram.h"
#include "desktop/UnitPictures.h"
#include "desktop/UnitRoutines.h"
#include "desktop/UnitScreenTexts.h"
#include "engine/FormGetAuthentication.h"
#include "engine/UnitEngineUI.h"
#include "jobs/FormJobComplete.h"
#include "jobs/UnitJobManagement.h"
#include "storage/UnitLogFiles.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <algorithm>

// Set by the constructor and cleared by the destructor only if it still points at that window.
TFrmMain* FrmMain = nullptr;

// Shows the terms dialog modally and reports whether it was accepted; FormCreate calls it through
// this variable, so an assigned function answers instead of the dialog.
std::function<bool(QWidget*)> TFrmMain::AskTerms = [](QWidget* owner) {
    TFrmTerms terms(owner);
    return terms.exec() == QDialog::Accepted;
};

namespace {

// Holds the job state whose icon the row shows, so FillRow redraws the icon only when the state
// differs; a rebuild stores -1 here.
constexpr int kStateRole = Qt::UserRole + 1;
// Holds the row's TJobItem pointer as void* on the column-0 item; DeleteJob clears the same role
// through the name Qt::UserRole.
constexpr int kJobRole = Qt::UserRole;

// One job-table column: right-aligned or not, the narrowest width the user may drag it to, and its
// starting width.
struct TColumn {
    bool right;
    int minWidth;
    int width;
};
// File, Priority, Size, Ratio, Bps, Elapsed, Time Left, Engines, URL, Comment.
constexpr TColumn kColumns[10] = {
    {false, 100, 100}, {true, 50, 50},  {true, 50, 75}, {true, 50, 50},   {true, 50, 65},
    {false, 60, 70},   {false, 60, 70}, {true, 50, 70}, {false, 50, 150}, {false, 50, 200}};
// Header captions in column order until ApplyTexts puts the language texts in their place.
const char* const kDefaultCaptions[10] = {"File",    "Priority",  "Size",    "Ratio", "Bps",
                                          "Elapsed", "Time Left", "Engines", "URL",   "Comment"};

// The engine's prompts, shown by the desktop.
class TDesktopEngineUI : public TEngineUI {
public:
    // Keeps a reference to the window, so it must not outlive it; the destructor unsets it from
    // the engine before the window goes.
    explicit TDesktopEngineUI(TFrmMain& main) : main_(main) {}
    bool AskCredentials(const std::string& realm, std::string& user,
                        std::string& password) override {
        return AskCredentialsDialog(realm, user, password);
    }
    // Adds the finished URL to the completion notice, which JobCompleteNotice creates on the first
    // call.
    void DownloadComplete(const std::string& url) override {
        main_.JobCompleteNotice()->AddCompletedURL(url);
    }

private:
    TFrmMain& main_;
};

// Setup shared by both tables: whole-row selection, no editing, no row numbers, fixed 20-pixel
// rows and 16-pixel icons; the caller picks the selection mode and the columns.
QTableWidget* ReportView(QWidget* parent, const char* name) {
    auto* t = new QTableWidget(parent);
    t->setObjectName(name);
    t->setShowGrid(true);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->verticalHeader()->hide();
    t->verticalHeader()->setDefaultSectionSize(20);
    t->horizontalHeader()->setHighlightSections(false);
    t->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    t->setWordWrap(false);
    t->setIconSize(QSize(16, 16));
    return t;
}

} // namespace

// Leaves the timer stopped; FormCreate must be called afterwards to fill the window and start it.
TFrmMain::TFrmMain(QWidget* parent) : QMainWindow(parent) {
    // Set first, so code reached while the widgets are built can already find the window.
    FrmMain = this;
    setObjectName("FrmMain");
    setWindowIcon(ProgramIcon());
    resize(628, 445);
    // Centres the 628 by 445 window in the primary screen's free area; with no screen it stays
    // where Qt places it.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    BuildMenus();
    BuildToolBar();
    BuildClient();
    // Must follow BuildMenus and BuildClient, because the shortcuts trigger menu actions and bind
    // Enter to JobList.
    BuildShortcuts();
    Timer = new QTimer(this);
    Timer->setInterval(500); // enabled at the end of the creation
    connect(Timer, &QTimer::timeout, this, &TFrmMain::DoTimerTasks);
    engineUI_ = std::make_unique<TDesktopEngineUI>(*this);
    // From here the engine's credential prompts and completion reports reach this window.
    SetEngineUI(engineUI_.get());
}

TFrmMain::~TFrmMain() {
    // FormDestroy
    Timer->stop();
    setAcceptDrops(false); // the drop target goes with the window
    DesktopHooks().RemoveTrayIcon();
    DesktopHooks().FreeUpdateWindow();
    // Deletes the completion notice if it still exists; the QPointer is null once it is gone
    // elsewhere, and deleting null does nothing.
    delete jobComplete_.data();
    // Unhooks the callback FormCreate set, so the job manager no longer calls into this window.
    if (JobManager) JobManager->OnChange = nullptr;
    SetEngineUI(nullptr);
    if (FrmMain == this) FrmMain = nullptr;
}

void TFrmMain::BuildToolBar() {
    // The actions carry only icons; their tooltips come from ApplyTexts.
    ToolBar = addToolBar(QString());
    ToolBar->setObjectName("ToolBar");
    ToolBar->setMovable(false);
    ToolBar->setIconSize(QSize(24, 24));
    // Adds an icon action wired to a member slot and gives it an object name.
    const auto tool = [this](TToolPicture pic, const char* name, void (TFrmMain::*slot)()) {
        QAction* a = ToolBar->addAction(ToolIcon(pic), QString());
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    ToolAdd = tool(TToolPicture::Add, "ToolAdd", &TFrmMain::AddJob);
    ToolEdit = tool(TToolPicture::Edit, "ToolEdit", &TFrmMain::EditJob);
    ToolDelete = tool(TToolPicture::Delete, "ToolDelete", &TFrmMain::DeleteJob);
    ToolBar->addSeparator();
    ToolStart = tool(TToolPicture::Start, "ToolStart", &TFrmMain::StartJob);
    ToolStop = tool(TToolPicture::Stop, "ToolStop", &TFrmMain::StopJob);
    ToolBar->addSeparator();
    ToolPreferences =
        tool(TToolPicture::Preferences, "ToolPreferences", &TFrmMain::DisplayPreferences);
    ToolBar->addSeparator();
    ToolAutoUpdate = tool(TToolPicture::AutoUpdate, "ToolAutoUpdate", &TFrmMain::AutoUpdate);
    ToolSuggestion = tool(TToolPicture::Suggestion, "ToolSuggestion", &TFrmMain::SendSuggestion);
    ToolBar->addSeparator();
    ToolNews = tool(TToolPicture::News, "ToolNews", &TFrmMain::DisplayNews);
    // Stretches so that the small logo sits at the right end of the bar.
    auto* spacer = new QWidget(ToolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ToolBar->addWidget(spacer);
    imgSmallLogo = new QLabel(ToolBar);
    imgSmallLogo->setObjectName("imgSmallLogo");
    imgSmallLogo->setPixmap(SmallLogo());
    imgSmallLogo->setCursor(Qt::PointingHandCursor);
    // Clicks on the logo reach eventFilter, which opens the home page.
    imgSmallLogo->installEventFilter(this);
    ToolBar->addWidget(imgSmallLogo);
}

void TFrmMain::BuildClient() {
    auto* client = new QWidget(this);
    auto* row = new QHBoxLayout(client);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    imgSideBar = new QLabel(client);
    imgSideBar->setObjectName("imgSideBar");
    // A fixed 36-pixel strip filled with the side-bar colour; eventFilter rescales its logo to the
    // strip's height on every resize.
    imgSideBar->setFixedWidth(36);
    imgSideBar->setAutoFillBackground(true);
    QPalette pal = imgSideBar->palette();
    pal.setColor(QPalette::Window, SideBarColour());
    imgSideBar->setPalette(pal);
    imgSideBar->setAlignment(Qt::AlignBottom | Qt::AlignHCenter);
    imgSideBar->setCursor(Qt::PointingHandCursor);
    imgSideBar->installEventFilter(this);
    row->addWidget(imgSideBar);

    Splitter = new QSplitter(Qt::Vertical, client);
    Splitter->setObjectName("Splitter");
    JobList = ReportView(Splitter, "JobList");
    JobList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    JobList->setColumnCount(10);
    for (int c = 0; c < 10; ++c) {
        auto* head = new QTableWidgetItem(kDefaultCaptions[c]);
        head->setTextAlignment((kColumns[c].right ? Qt::AlignRight : Qt::AlignLeft) |
                               Qt::AlignVCenter);
        JobList->setHorizontalHeaderItem(c, head);
        JobList->setColumnWidth(c, kColumns[c].width);
    }
    // Lets any column be narrowed to 20 pixels; the handler below raises it back to that column's
    // own minimum.
    JobList->horizontalHeader()->setMinimumSectionSize(20);
    connect(JobList->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int c, int, int size) {
                // Example: dragging Size (minimum 50) to 30 resets it to 50; the reset fires the
                // signal again with 50, which passes, so it stops there.
                if (c >= 0 && c < 10 && size < kColumns[c].minWidth)
                    JobList->setColumnWidth(c, kColumns[c].minWidth);
            });
    JobList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(JobList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { MenuJobList->popup(JobList->viewport()->mapToGlobal(at)); });
    // The double-click acts on the selection, not on the cell that was clicked.
    connect(JobList, &QTableWidget::cellDoubleClicked, this, [this] { JobListDblClick(); });
    connect(JobList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                // Only column-0 indexes are kept, so each row counts once although whole rows are
                // selected.
                std::vector<int> off, on;
                for (const QModelIndex& i : deselected.indexes())
                    if (i.column() == 0) off.push_back(i.row());
                for (const QModelIndex& i : selected.indexes())
                    if (i.column() == 0) on.push_back(i.row());
                // Deselected rows go first because JobListSelectItem clears LogJob; selected rows
                // then set it. Example: moving from row 1 to row 3 gives off = [1] and on = [3],
                // and the log ends on row 3's job; with several new rows the last one listed wins.
                for (int r : off)
                    JobListSelectItem(r, false);
                for (int r : on)
                    JobListSelectItem(r, true);
            });

    LogPanel = new QTabWidget(Splitter);
    LogPanel->setObjectName("LogPanel");
    JobLog = ReportView(LogPanel, "JobLog");
    JobLog->setSelectionMode(QAbstractItemView::SingleSelection);
    JobLog->setColumnCount(2);
    JobLog->setHorizontalHeaderItem(0, new QTableWidgetItem("Date"));
    JobLog->setHorizontalHeaderItem(1, new QTableWidgetItem("Description"));
    JobLog->setColumnWidth(0, 150);
    // The description takes whatever width the 150-pixel date column leaves.
    JobLog->horizontalHeader()->setStretchLastSection(true);
    LogPanel->addTab(JobLog, "Log");
    Splitter->addWidget(JobList);
    Splitter->addWidget(LogPanel);
    // Gives the job table three fifths and the log two fifths of any extra height.
    Splitter->setStretchFactor(0, 3);
    Splitter->setStretchFactor(1, 2);
    row->addWidget(Splitter);
    setCentralWidget(client);
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
    // Re-renders the big logo at the strip's new height.
    if (watched == imgSideBar && event->type() == QEvent::Resize)
        imgSideBar->setPixmap(BigLogo(imgSideBar->height()));
    // A mouse release on either logo opens the home page and is consumed.
    if ((watched == imgSmallLogo || watched == imgSideBar) &&
        event->type() == QEvent::MouseButtonRelease) {
        GoHome();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TFrmMain::MainBool(const char* key, bool def) const {
    // Returns def while no settings file is loaded.
    return SettingsFile ? SettingsFile->ReadBool("Main", key, def) : def;
}

// Order matters: texts load before ApplyTexts, OnChange is hooked before the first queue update
// and full refresh so no change is missed, and the timer starts only after the pending flags are
// raised, so its first tick reads the registry URL and the shell command.
bool TFrmMain::FormCreate() {
    TDesktopHooks& hooks = DesktopHooks();
    LangManager->LoadCurrent(); // 1
    hooks.CreateUpdateWindow(); // 2
    ApplyTexts();               // 3
    InstallBrowserMenus();
    hooks.UpdateShortcuts();
    UpdateSideBar();
    SetApplicationExceptionHandler([](const std::string& message) { // 4
        WriteLog("Error: " + message);
    });
    // 5: no COM server part here, so nothing keeps or ends the program early.
    JobManager->OnChange = [this](TJobItem* sender, std::uint8_t code) { // 6
        JobManagerChanged(sender, code);
    };
    // The first full refresh builds every row from the manager's jobs.
    JobManager->UpdateQueue();
    RefreshJobList(true);
    hooks.AddTrayIcon();                 // 7
    RegisterLibrary(kCompanionLibrary);  // 8
    UpdateBrowserIntegration();          // 9
    WriteLog("Registering DragDrop..."); // 10
    // The window takes drops only from here on; the destructor turns them off again.
    setAcceptDrops(true);
    CheckURLPending = true; // 11
    ShellCommandPending = true;
    Timer->start();
    if (ShowMainWindowAtStart()) show(); // 12
    // Without accepted terms the window is shown before the dialog, and the setting is read again
    // afterwards, so a refusal returns false and the remaining steps are skipped.
    if (!MainBool(SetKey::AcceptedTerms, false)) {
        show();
        if (AskTerms(this)) SettingsFile->WriteBool(Section::Main, SetKey::AcceptedTerms, true);
        if (!MainBool(SetKey::AcceptedTerms, false)) return false;
    }
    mnuShow->setChecked(isVisible()); // a start on the notification area leaves it hidden
    // Opens the preferences while the web-control setting is unset.
    if (!MainBool(SetKey::WebControlInstalled, false)) DisplayPreferences(); // 13
    return true;
}

void TFrmMain::FormShow(QObject* sender) {
    // Refreshes all texts only when called with no sender.
    if (!sender) ApplyTexts();
}

void TFrmMain::closeEvent(QCloseEvent* event) {
    event->accept();
    QCoreApplication::quit(); // closing the main window ends the program
}

void TFrmMain::UpdateSideBar() {
    imgSideBar->setVisible(MainBool(SetKey::ShowSideBar, true));
}

void TFrmMain::ActivateApp() {
    WriteLog("Activating main window.");
    // Restores a minimized window before raising it and giving it focus.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

TFrmJobComplete* TFrmMain::JobCompleteNotice() {
    // Created on first use with this window as parent; if it is deleted elsewhere the QPointer
    // turns null and the next call makes a new one.
    if (!jobComplete_) jobComplete_ = new TFrmJobComplete(this);
    return jobComplete_;
}

void TFrmMain::InstanceNotification() {
    WriteLog("OTHER_INSTANCE_NOTIFICATION");
    // Only raises flags; the next timer tick activates the window and reads the shell command.
    ActivatePending = true;
    ShellCommandPending = true;
}

std::int64_t TFrmMain::RegistryURLChecking() {
    WriteLog("CHECK_URLS_IN_REGISTRY");
    CheckURLPending = true;
    // Answers the message with kRegistryURLAnswer at once; the URL itself is read on the next
    // tick.
    return kRegistryURLAnswer;
}

void TFrmMain::CheckRegistryURL() {
    std::string url, comment, referer;
    // Adds a job only when a URL was waiting, marked as coming from outside.
    if (TakeRegistryURL(url, comment, referer)) AddURL(url, comment, true, referer);
}

void TFrmMain::DoTimerTasks() {
    // Stopped for the whole run, so a tick that blocks, such as one that opens a job dialog, is
    // not entered again by the next timeout.
    Timer->stop();
    // Re-enabled however the steps end; an exception then goes on to the
    // application's handler.
    struct Restart {
        QTimer* t;
        // Restarts the timer when the function leaves, normally or by exception.
        ~Restart() { t->start(); }
    } restart{Timer};
    TDesktopHooks& hooks = DesktopHooks();
    if (MainBool(SetKey::ClipboardMonitoring, false)) CheckClipboard();
    if (CheckURLPending) {
        // Each flag is cleared before its work, so a request raised during that work waits for the
        // next tick instead of being lost.
        CheckURLPending = false;
        CheckRegistryURL();
    }
    if (ShellCommandPending) {
        ShellCommandPending = false;
        CheckShellCommand();
    }
    if (ActivatePending) {
        ActivatePending = false;
        ActivateApp();
    }
    if (RefreshPending) {
        RefreshPending = false;
        // Any number of ncChanged notices between ticks collapse into one refill of the rows, at
        // most once every 500 ms.
        RefreshJobList(false);
    }
    if (AutoUpdateDue()) {
        hooks.Notify("AUTO_UPDATE");
        hooks.StartCheck();
    }
    // The scheduled checks run on each tick only while their settings are on.
    if (MainBool(SetKey::ScheduledStartUp, false)) hooks.CheckScheduledStart();
    if (MainBool(SetKey::ScheduledHangUp, false)) hooks.CheckScheduledHangUp();
}

void TFrmMain::JobManagerChanged(TJobItem* /*sender*/, std::uint8_t code) {
    switch (code) {
    case ncChanged:
        // Deferred to the timer, unlike a new log line, which is shown at once.
        RefreshPending = true;
        break;
    case ncLogAdded:
        RefreshJobLog(false);
        break;
    case ncAllDone:
        DesktopHooks().AllJobsDone();
        break;
    default:
        break;
    }
}

TJobItem* TFrmMain::RowJob(int row) const {
    QTableWidgetItem* item = JobList->item(row, 0);
    // Null for a row with no column-0 item or whose job data was cleared.
    return item ? static_cast<TJobItem*>(item->data(kJobRole).value<void*>()) : nullptr;
}

std::vector<int> TFrmMain::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& i : JobList->selectionModel()->selectedRows())
        rows.push_back(i.row());
    // Sorted ascending, so callers get the topmost selected row first whatever order the rows were
    // picked in; clicks on row 5 and then row 2 give [2, 5].
    std::sort(rows.begin(), rows.end());
    return rows;
}

TJobList TFrmMain::SelectedJobs() const {
    TJobList jobs;
    for (int r : SelectedRows())
        if (TJobItem* job = RowJob(r)) jobs.push_back(job);
    return jobs;
}

TJobItem* TFrmMain::FirstSelectedJob() const {
    const std::vector<int> rows = SelectedRows();
    // The topmost selected row's job, or null when nothing is selected.
    return rows.empty() ? nullptr : RowJob(rows.front());
}

void TFrmMain::RefreshJobList(bool rebuild) {
    // Counted on every call, with or without a rebuild.
    ++RefreshCount;
    if (rebuild) {
        // A rebuild drops every row and item first, the selection with them.
        JobList->setRowCount(0);
        std::vector<TJobItem*> jobs;
        for (std::size_t i = 0; i < JobManager->Count(); ++i)
            jobs.push_back(JobManager->Job(i));
        // Ascending priority number; equal priorities keep their list order.
        std::stable_sort(jobs.begin(), jobs.end(), [](TJobItem* a, TJobItem* b) {
            // Example: priorities 5, 1, 5, 3 in list order give 1, 3, then the two 5s in their
            // original order.
            return a->ReadInteger(JobKey::Priority) < b->ReadInteger(JobKey::Priority);
        });
        JobList->setRowCount(static_cast<int>(jobs.size()));
        for (int r = 0; r < static_cast<int>(jobs.size()); ++r) {
            for (int c = 0; c < 10; ++c) {
                auto* item = new QTableWidgetItem;
                item->setTextAlignment((kColumns[c].right ? Qt::AlignRight : Qt::AlignLeft) |
                                       Qt::AlignVCenter);
                JobList->setItem(r, c, item);
            }
            JobList->item(r, 0)->setData(kJobRole,
                                         QVariant::fromValue(static_cast<void*>(jobs[r])));
            JobList->item(r, 0)->setData(kStateRole, -1);
        }
    }
    // Every row is refilled on each call; without a rebuild only texts and icons change, never the
    // row order.
    for (int r = 0; r < JobList->rowCount(); ++r)
        if (TJobItem* job = RowJob(r)) FillRow(r, *job);
    // New lines of the shown job's log are appended without clearing the pane.
    RefreshJobLog(false);
}

void TFrmMain::FillRow(int row, TJobItem& job) {
    QTableWidgetItem* first = JobList->item(row, 0);
    if (first->data(kStateRole).toInt() != job.State) {
        first->setData(kStateRole, job.State);
        first->setIcon(JobStateIcon(job.State));
    }
    const std::array<std::string, 10> cells = JobCells(job);
    for (int c = 0; c < 10; ++c) {
        // A URL or name from a server may hold control characters.
        const QString text = ScreenText(EscapeControls(cells[static_cast<std::size_t>(c)]));
        QTableWidgetItem* item = JobList->item(row, c);
        // A cell's text is set only when it differs, so unchanged cells are left alone on every
        // refresh.
        if (item->text() != text) item->setText(text);
    }
}

void TFrmMain::JobListSelectItem(int row, bool selected) {
    // A deselect leaves LogJob null without touching the pane; a select refreshes the pane fully
    // only when its job differs from the one before.
    TJobItem* previous = LogJob;
    LogJob = nullptr;
    if (!selected) return;
    LogJob = RowJob(row);
    if (LogJob != previous) RefreshJobLog(true);
}

void TFrmMain::RefreshJobLog(bool full) {
    // A job the manager no longer holds is dropped before anything reads it.
    if (LogJob && JobManager->IndexOf(LogJob) < 0) LogJob = nullptr; // removed meanwhile
    if (!LogJob) {
        JobLog->setRowCount(0);
        return;
    }
    const int count = static_cast<int>(LogJob->ReadInteger(JobKey::LogCount));
    // A full refresh, or a log with fewer entries than rows shown, clears the pane and reads it
    // again from the first entry.
    if (full || count < JobLog->rowCount()) JobLog->setRowCount(0);
    // Entries are numbered from 1, and only those past the rows already shown are read. Example: 3
    // rows shown and LogCount 5 read entries 4 and 5; LogCount 2 with 3 rows clears the pane and
    // reads 1 and 2.
    for (int n = JobLog->rowCount() + 1; n <= count; ++n) {
        const TLogEntry e = ReadLogEntry(*LogJob, n);
        const int r = JobLog->rowCount();
        JobLog->setRowCount(r + 1);
        auto* moment = new QTableWidgetItem(LogTypeIcon(e.Type), ScreenText(e.Moment));
        JobLog->setItem(r, 0, moment);
        JobLog->setItem(r, 1, new QTableWidgetItem(ScreenText(e.Text)));
        // Scrolls to each added row, so the newest entry ends up in view.
        JobLog->scrollToItem(moment);
    }
}
