#include "ProcessMemory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace imserver::test {

std::vector<std::string> findInMemory(pid_t pid, const std::string& needle) {
    std::vector<std::string> hits;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0 || needle.empty()) {
        if (mem >= 0) ::close(mem);
        hits.push_back("cannot read the memory of process " + std::to_string(pid));
        return hits;
    }
    for (std::string line; std::getline(maps, line);) {
        // "start-end perms offset dev inode [name]"
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, name;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, name);
        // Writable private memory; read-only file mappings hold no copy the
        // process made.
        if (perms.size() < 4 || perms[1] != 'w' || perms[3] != 'p') continue;
        if (name == "[vvar]" || name == "[vsyscall]") continue;
        std::size_t dash = range.find('-');
        unsigned long long start = std::stoull(range.substr(0, dash), nullptr, 16);
        unsigned long long end = std::stoull(range.substr(dash + 1), nullptr, 16);
        std::string bytes(end - start, '\0');
        ssize_t got = ::pread(mem, bytes.data(), bytes.size(), off_t(start));
        if (got <= 0) continue;
        bytes.resize(std::size_t(got));
        for (std::size_t at = bytes.find(needle); at != std::string::npos;
             at = bytes.find(needle, at + 1)) {
            char where[64];
            std::snprintf(where, sizeof where, " +0x%zx", at);
            hits.push_back((name.empty() ? std::string("[anonymous ") + range + "]" : name) +
                           where);
        }
    }
    ::close(mem);
    return hits;
}

}  // namespace imserver::test
