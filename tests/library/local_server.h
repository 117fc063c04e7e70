// Test helper: the local HTTP server (http_server.py) on a free port, serving a scratch folder,
// started by the constructor and stopped by the destructor; every request's path is logged.
#pragma once
#include "support/startup.h"
#include <gtest/gtest.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// posix_spawnp passes this environment on, so the server sees the same PATH and variables as the
// tests.
extern char** environ;

struct local_server {
    std::string folder, log;
    int port = 0;
    pid_t pid = -1;

    // Any failure leaves port at 0, so url() then names port 0; a failed spawn also sets pid to -1
    // so the destructor kills nothing.
    local_server() {
        char name[] = "/tmp/orvantic-server-XXXXXX";
        if (!mkdtemp(name)) return;
        folder = std::string(name) + "/files";
        log = std::string(name) + "/requests.log";
        std::filesystem::create_directories(folder);
        int out[2];
        if (pipe(out)) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end, and the child's copy of the
        // read end is closed.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string script = std::string(ORVANTIC_SOURCE) + "/tests/library/http_server.py";
        std::vector<char*> argv = {(char*)"python3", (char*)script.c_str(), folder.data(), log.data(), nullptr};
        if (posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ)) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its own write end so that, if the server dies before printing, fscanf
        // sees end of file instead of waiting.
        close(out[1]);
        FILE* reply = fdopen(out[0], "r");
        // The first integer the server prints on standard output is taken as its port.
        if (reply && fscanf(reply, "%d", &port) != 1) port = 0;
        if (reply) fclose(reply);
    }
    // SIGTERM and then waitpid reap the server before the mkdtemp folder, parent of both the
    // served files and the log, is removed.
    ~local_server() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!folder.empty()) std::filesystem::remove_all(std::filesystem::path(folder).parent_path());
    }
    // Copies are deleted because two objects would kill the same process and remove the same
    // folder twice.
    local_server(const local_server&) = delete;
    local_server& operator=(const local_server&) = delete;

    std::string url(const char* path = "/") const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    // Puts a file where the server serves it, e.g. serve("pub/sinclair/games/t/Game.tap", bytes).
    void serve(const std::string& name, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(folder + "/" + name).parent_path());
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    }
    // Paths asked for so far, in order.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::ifstream in(log);
        // The log is read again on each call, one path per line.
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};
