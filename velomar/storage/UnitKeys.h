#pragma once
// Every key Velomar stores, once, with its text exactly as it is stored: the
// properties of a job (its section of the settings file) and the settings of
// the fixed sections. A key is read and written only through these names.

// Sections of the settings file that are not jobs.
namespace Section {
inline constexpr const char* Main = "Main";
inline constexpr const char* History = "History";
inline constexpr const char* UserStatistics = "UserStatistics";
inline constexpr const char* Languages = "Languages";
inline constexpr const char* Integration = "Integration";
} // namespace Section

// Properties of a job.
namespace JobKey {
inline constexpr const char* AuthenticationUserID = "Authentication.UserID";
inline constexpr const char* AuthenticationUserPwd = "Authentication.UserPwd";
inline constexpr const char* AvoidCheckForNewLink = "AvoidCheckForNewLink";
inline constexpr const char* AvoidHead = "AvoidHead";
inline constexpr const char* AvoidNotify = "AvoidNotify";
inline constexpr const char* AvoidRetry = "AvoidRetry";
inline constexpr const char* AvoidSave = "AvoidSave";
inline constexpr const char* Comment = "Comment";
inline constexpr const char* Completed = "Completed";
inline constexpr const char* ContentLength = "Content-Length";
inline constexpr const char* DownloadBPS = "Download.BPS";
inline constexpr const char* DownloadContentLength = "Download.Content-Length";
inline constexpr const char* DownloadDirectory = "DownloadDirectory";
inline constexpr const char* DownloadDownloadedSize = "Download.DownloadedSize";
inline constexpr const char* DownloadElapsedTime = "Download.ElapsedTime";
inline constexpr const char* DownloadEstimatedTime = "Download.EstimatedTime";
// The ETag the layout was made for; a range answer with another is another file.
inline constexpr const char* DownloadETag = "Download.ETag";
inline constexpr const char* DownloadLastModified = "Download.Last-Modified";
inline constexpr const char* DownloadLastReset = "Download.LastReset";
inline constexpr const char* DownloadNextRangeStart = "Download.NextRangeStart";
// Range n is "Download.Ranges.<n>." followed by Position, Status, ...
inline constexpr const char* DownloadRangesPrefix = "Download.Ranges.";
inline constexpr const char* DownloadRangesCount = "Download.Ranges.Count";
inline constexpr const char* DownloadRangeSize = "Download.RangeSize";
inline constexpr const char* DownloadRatio = "Download.Ratio";
inline constexpr const char* DownloadReset = "Download.Reset";
inline constexpr const char* DownloadSize = "Download.Size";
inline constexpr const char* DownloadSockets = "Download.Sockets";
// The path a job chose to save under, and the path (from the URL or SaveAs)
// it was chosen for.
inline constexpr const char* DownloadTarget = "Download.Target";
inline constexpr const char* DownloadTargetFor = "Download.Target.For";
inline constexpr const char* DownloadTargetFileName = "Download.TargetFileName";
inline constexpr const char* Failed = "Failed";
inline constexpr const char* InJobList = "InJobList";
inline constexpr const char* LogCount = "LogCount";
inline constexpr const char* Priority = "Priority";
inline constexpr const char* Referer = "Referer";
inline constexpr const char* SaveAs = "SaveAs";
inline constexpr const char* Selected = "Selected";
inline constexpr const char* ShellCommand = "ShellCommand";
inline constexpr const char* Sockets = "Sockets";
inline constexpr const char* URL = "URL";
inline constexpr const char* UseCustomAuthentication = "UseCustomAuthentication";
} // namespace JobKey

// Settings of section Main, of History and of the user statistics.
namespace SetKey {
inline constexpr const char* AcceptedTerms = "AcceptedTerms";
inline constexpr const char* AggressiveCapturing = "AggressiveCapturing";
inline constexpr const char* AllocFileSize = "AllocFileSize";
inline constexpr const char* AlwaysRetry = "AlwaysRetry";
inline constexpr const char* ApplyExtensionExclusions = "ApplyExtensionExclusions";
inline constexpr const char* AuthenticationUserID = "Authentication.UserID";
inline constexpr const char* AuthenticationUserPwd = "Authentication.UserPwd";
inline constexpr const char* AvoidAutoUpdate = "AvoidAutoUpdate";
inline constexpr const char* AvoidSaveActive = "AvoidSaveActive";
inline constexpr const char* BPSMaxSeconds = "BPS.MaxSeconds";
inline constexpr const char* BrowserExtensions = "BrowserExtensions";
inline constexpr const char* BrowserIntegration = "BrowserIntegration";
inline constexpr const char* BytesSaved = "BytesSaved";
inline constexpr const char* CheckForNewLink = "CheckForNewLink";
inline constexpr const char* ClipboardExtensions = "ClipboardExtensions";
inline constexpr const char* ClipboardMonitoring = "ClipboardMonitoring";
inline constexpr const char* DisconnectWhenComplete = "DisconnectWhenComplete";
inline constexpr const char* DownloadDirectory = "DownloadDirectory";
inline constexpr const char* DownloadImmediately = "DownloadImmediately";
inline constexpr const char* ExtensionExclusions = "ExtensionExclusions";
inline constexpr const char* FilesDownloaded = "FilesDownloaded";
inline constexpr const char* FTPMaxRangeSize = "FTP.MaxRangeSize";
inline constexpr const char* FTPMinRangeSize = "FTP.MinRangeSize";
inline constexpr const char* FTPProxyEnabled = "FTP.ProxyEnabled";
inline constexpr const char* HistoryCount = "Count";
// History entry n is "H<n>." followed by these.
inline constexpr const char* HistoryMoment = "Moment";
inline constexpr const char* HistorySize = "Size";
inline constexpr const char* HistoryURL = "URL";
inline constexpr const char* HTTPMaxRangeSize = "HTTP.MaxRangeSize";
inline constexpr const char* HTTPMinRangeSize = "HTTP.MinRangeSize";
inline constexpr const char* Installed = "Installed";
inline constexpr const char* Installed24 = "Installed.24";
inline constexpr const char* Installed25 = "Installed.25";
inline constexpr const char* Installed26 = "Installed.26";
inline constexpr const char* Installed27 = "Installed.27";
inline constexpr const char* Installed28 = "Installed.28";
inline constexpr const char* JobCount = "Job.Count";
// "Current" of section Languages: the index of the chosen language.
inline constexpr const char* LanguagesCurrent = "Current";
inline constexpr const char* LastDir = "LastDir";
inline constexpr const char* LinkAutoUpdateOnStartMenu = "LinkAutoUpdateOnStartMenu";
inline constexpr const char* LinkDesktop = "LinkDesktop";
inline constexpr const char* LinkProgramsMenu = "LinkProgramsMenu";
inline constexpr const char* LinkStartUpMenu = "LinkStartUpMenu";
inline constexpr const char* Logging = "Logging";
inline constexpr const char* MaxDownloadingJobs = "MaxDownloadingJobs";
inline constexpr const char* MaxRetries = "MaxRetries";
inline constexpr const char* NextAutoUpdate = "NextAutoUpdate";
inline constexpr const char* NextAutoUpdateDelay = "NextAutoUpdateDelay";
inline constexpr const char* OnlyWindowsStartUp = "OnlyWindowsStartUp";
inline constexpr const char* PulseInterval = "PulseInterval";
inline constexpr const char* RetryDelay = "RetryDelay";
inline constexpr const char* ScheduledHangUp = "ScheduledHangUp";
inline constexpr const char* ScheduledStartUp = "ScheduledStartUp";
inline constexpr const char* SectionCount = "Section.Count";
inline constexpr const char* ShowAddURL = "ShowAddURL";
inline constexpr const char* ShowJobComplete = "ShowJobComplete";
inline constexpr const char* ShowSideBar = "ShowSideBar";
inline constexpr const char* ShutdownWhenDisconnect = "ShutdownWhenDisconnect";
inline constexpr const char* Sockets = "Sockets";
inline constexpr const char* StartModePrefix = "StartMode.";
inline constexpr const char* StartOnTray = "StartOnTray";
inline constexpr const char* WebControlActive = "WebControl.Active";
inline constexpr const char* WebControlInstalled = "WebControl.Installed";
// Proxies, schedule and dial-up, the WebControl account (the preferences).
inline constexpr const char* DialUpEntry = "DialUpEntry";
inline constexpr const char* FTPProxyHost = "FTP.ProxyHost";
inline constexpr const char* FTPProxyPort = "FTP.ProxyPort";
inline constexpr const char* HTTPProxyEnabled = "HTTP.ProxyEnabled";
inline constexpr const char* HTTPProxyHost = "HTTP.ProxyHost";
inline constexpr const char* HTTPProxyPort = "HTTP.ProxyPort";
inline constexpr const char* LastScheduledHangUp = "LastScheduledHangUp";
inline constexpr const char* LastScheduledStartUp = "LastScheduledStartUp";
inline constexpr const char* LinkStartMenu = "LinkStartMenu";
inline constexpr const char* ScheduledHangUpTime = "ScheduledHangUpTime";
inline constexpr const char* ScheduledStartUpTime = "ScheduledStartUpTime";
inline constexpr const char* UseDialUp = "UseDialUp";
inline constexpr const char* WebControlUserEMail = "WebControl.UserEMail";
inline constexpr const char* WebControlUserName = "WebControl.UserName";
} // namespace SetKey

// Settings of section Integration: the context-menu entry's name last written,
// and names that earlier versions wrote (read only for removal).
namespace IntegrationKey {
inline constexpr const char* Download = "Download";
inline constexpr const char* DownloadAll = "DownloadAll";
inline constexpr const char* ShellType = "ShellType";
} // namespace IntegrationKey

// The most connections one job downloads with.
inline constexpr int kMaxEngines = 15;
