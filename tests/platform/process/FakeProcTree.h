#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace tandrel::testing {

// A procfs-shaped tree in a temporary folder: <root>/<pid>/stat, exe and environ, as far as the
// process table and the workspace read them. Removed with the object.
class FakeProcTree {
public:
    explicit FakeProcTree(std::string_view tag)
        : root_(std::filesystem::temp_directory_path()
            / ("tandrel-proc-" + std::to_string(::getpid()) + "-" + std::string(tag)))
    {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~FakeProcTree() { std::filesystem::remove_all(root_); }
    FakeProcTree(const FakeProcTree&) = delete;
    FakeProcTree& operator=(const FakeProcTree&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // A stat line with every field up to the start time (field 22) and a few after it.
    static std::string statLine(int pid, std::string_view name, int parent, std::uint64_t start = 4242)
    {
        return std::to_string(pid) + " (" + std::string(name) + ") S " + std::to_string(parent)
            + " 1 1 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 " + std::to_string(start)
            + " 1000 200 18446744073709551615\n";
    }

    // `environment` holds NAME=value entries separated by '\0'. A process that takes over a pid
    // gets a folder of its own, as in procfs: made beside the old one before that goes, so that
    // its inode differs.
    void addProcess(int pid, std::string_view name, int parent, std::string exe = {}, std::string environment = {},
        std::uint64_t start = 4242)
    {
        auto dir = root_ / std::to_string(pid);
        auto staging = root_ / (".new-" + std::to_string(pid));
        std::filesystem::create_directories(staging);
        writeFiles(staging, pid, name, parent, exe, environment, start);
        std::filesystem::remove_all(dir);
        std::filesystem::rename(staging, dir);
    }
    // Rewrites a process's files in its present folder: what a reader that looks again would see.
    void rewriteFiles(int pid, std::string_view name, int parent, std::string exe = {}, std::string environment = {},
        std::uint64_t start = 4242)
    {
        auto dir = root_ / std::to_string(pid);
        std::filesystem::remove(dir / "exe");
        writeFiles(dir, pid, name, parent, exe, environment, start);
    }
    void removeProcess(int pid) { std::filesystem::remove_all(root_ / std::to_string(pid)); }

private:
    static void writeFiles(const std::filesystem::path& dir, int pid, std::string_view name, int parent,
        const std::string& exe, const std::string& environment, std::uint64_t start)
    {
        std::ofstream(dir / "stat", std::ios::trunc) << statLine(pid, name, parent, start);
        if (!exe.empty())
            std::filesystem::create_symlink(exe, dir / "exe");
        std::ofstream(dir / "environ", std::ios::binary | std::ios::trunc) << environment;
    }

    std::filesystem::path root_;
};

} // namespace tandrel::testing
