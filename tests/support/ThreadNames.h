#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <fstream>
#include <map>
#include <string>

namespace tandrel::testing {

// This process's threads by id, each with its name as the kernel keeps it (15 characters at most).
inline std::map<pid_t, std::string> threadNamesById()
{
    std::map<pid_t, std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return names;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name)) // an empty read: the thread ended meanwhile
            names[pid_t(std::stol(entry->d_name))] = name;
    }
    closedir(tasks);
    return names;
}

} // namespace tandrel::testing
