#pragma once

// Processes as /proc shows them: which a program started (and those started
// in turn: the web processes run under the sandbox's own helpers), and their
// names. A process that ends meanwhile reads as empty.

#include <dirent.h>
#include <signal.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace TestSupport {

// A file of /proc/<pid> (or of /proc/<pid>/task/<tid> given "<pid>/task/<tid>").
inline std::string procFile(const std::string& pid, const char* name) {
    try {
        std::ifstream in("/proc/" + pid + "/" + name);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return {};
    }
}

// The name the system keeps for a process or thread: its last 15 characters at most.
inline std::string commandName(const std::string& pid) {
    std::string name = procFile(pid, "comm");
    return name.substr(0, name.find('\n'));
}
inline std::string commandName(int pid) {
    return commandName(std::to_string(pid));
}

// Every process under `root`, children before their own children.
inline std::vector<int> descendants(int root) {
    std::map<int, std::vector<int>> children;
    if (DIR* proc = ::opendir("/proc")) {
        while (auto* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (*end || pid <= 0)
                continue;
            const std::string text = procFile(entry->d_name, "stat");
            // The command name may hold blanks: the fields after it start past the last ')'.
            const auto close = text.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream fields(text.substr(close + 1));
            std::string state;
            int parent = 0;
            if (fields >> state >> parent)
                children[parent].push_back(int(pid));
        }
        ::closedir(proc);
    }
    std::vector<int> found;
    std::vector<int> todo{root};
    while (!todo.empty()) {
        const int parent = todo.back();
        todo.pop_back();
        for (int child : children[parent]) {
            found.push_back(child);
            todo.push_back(child);
        }
    }
    return found;
}

// The name the system gives WebKit's web processes (its first 15 characters).
inline constexpr const char* WebProcessName = "WebKitWebProces";

// Sends `signal` to every web process under `root`; answers how many got it.
// (A web process survives a SIGSEGV sent from outside: JavaScriptCore
// handles that signal itself. SIGKILL or SIGABRT end it as a crash does.)
inline int signalWebProcesses(int root, int signal) {
    int sent = 0;
    for (int process : descendants(root))
        if (commandName(process) == WebProcessName && ::kill(process, signal) == 0)
            ++sent;
    return sent;
}

// The names of a process's threads.
inline std::vector<std::string> threadNames(int pid) {
    std::vector<std::string> names;
    const std::string process = std::to_string(pid);
    if (DIR* tasks = ::opendir(("/proc/" + process + "/task").c_str())) {
        while (auto* entry = ::readdir(tasks)) {
            if (entry->d_name[0] != '.')
                names.push_back(commandName(process + "/task/" + entry->d_name));
        }
        ::closedir(tasks);
    }
    return names;
}

} // namespace TestSupport
