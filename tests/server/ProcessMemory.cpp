#include "ProcessMemory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
        // A chunk at a time, each overlapping the last by the needle's
        // length but one, so that no hit across two chunks is missed.
        constexpr unsigned long long kChunk = 1ull << 20;
        std::string bytes;
        for (unsigned long long at = start; at < end;) {
            unsigned long long size = std::min(kChunk + needle.size() - 1, end - at);
            bytes.resize(size);
            ssize_t got = ::pread(mem, bytes.data(), bytes.size(), off_t(at));
            if (got <= 0) break;
            bytes.resize(std::size_t(got));
            for (std::size_t hit = bytes.find(needle); hit != std::string::npos;
                 hit = bytes.find(needle, hit + 1)) {
                if (hit >= kChunk && at + kChunk < end) break;  // the next chunk's
                char where[64];
                std::snprintf(where, sizeof where, " +0x%llx", at - start + hit);
                hits.push_back((name.empty() ? std::string("[anonymous ") + range + "]" : name) +
                               where);
            }
            at += kChunk;
        }
    }
    ::close(mem);
    return hits;
}

}  // namespace imserver::test
