#pragma once
// Installs the job item's downloader factory: "http://" and "https://" jobs
// get a THTTPDownloader, "ftp://" jobs a TFTPDownloader (a TProxyFTPDownloader
// while "FTP.ProxyEnabled" is set), each wired to the item's NotifyOwner and
// OnContent; any other address gets none (the item then stops the job as an
// unknown protocol).
void InstallDownloaders();
