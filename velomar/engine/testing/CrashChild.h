#pragma once
// Crash tests run the download in a child process of the test executable
// itself (the same test, found by its gtest filter, with an environment
// variable naming the folder), kill it and start it again. The child runs
// job "1" of the settings file in that folder to its end.
#include "engine/UnitDownloader.h"
#include "engine/UnitDownloaderFactory.h"
#include "platform/testing/EventLoop.h"
#include "storage/UnitJobItem.h"
#include "storage/UnitLogFiles.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace enginetest {

// The child kills itself at the finishing step of this number (from 1).
inline const char* const kKillAtStep = "VK_ENGINE_KILL_AT_STEP";

// The child: runs job "1" to its end; exit status 0 when it succeeded.
[[noreturn]] inline void RunJobChild(const std::string& dir) {
    platform::testing::App();
    if (const char* step = std::getenv(kKillAtStep)) {
        static int left = std::atoi(step);
        TDownloader::FinishProbe = [](const char*) {
            if (--left == 0) ::raise(SIGKILL);
        };
    }
    TDownloaderINIFile ini(dir + "/velomar.ini");
    SettingsFile = &ini;
    InstallDownloaders();
    int code = -1;
    {
        TJobItem job("1");
        job.WriteBool("InJobList", true);
        job.OnChange = [&](TJobItem*, std::uint8_t c) {
            if (c <= ncFailed) code = c;
        };
        job.SetState(jsDownloading);
        platform::testing::RunUntil([&] { return code >= 0; }, 60000);
        job.SetState(jsStopped);
    }
    SettingsFile = nullptr;
    std::fflush(nullptr);
    std::_Exit(code == ncSucceeded ? 0 : 3);
}

// Starts this executable as the child of test `test` ("Suite.Name") with
// `childVar`=`dir` set (and the kill step when given); -1 when it cannot.
inline pid_t SpawnJobChild(const std::string& dir, const char* childVar, const std::string& test,
                           int killAtStep = 0) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back(std::string(childVar) + "=" + dir);
    if (killAtStep > 0) env.push_back(std::string(kKillAtStep) + "=" + std::to_string(killAtStep));
    env.push_back("VELOMAR_PROGRAM_PATH=" + dir + "/velomar");
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + test;
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
}

// Exit status of the child, -1 when it had to be killed, -2 when a signal
// ended it.
inline int WaitOrKill(pid_t pid, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

} // namespace enginetest
