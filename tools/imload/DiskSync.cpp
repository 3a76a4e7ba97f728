/*
 * Times what it costs to make appended data durable: one temporary file grows page by page, the
 * clock runs only across each fdatasync, and spreadOf condenses the samples.
 */
#include "DiskSync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace imload {

Spread measureDiskSync(const std::string& directory, int rounds) {
    std::string path = directory + "/imload-sync.tmp";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    std::vector<char> page(8192, 'x');
    std::vector<double> syncs;
    for (int i = 0; i < rounds; ++i) {
        if (::write(fd, page.data(), page.size()) != ssize_t(page.size())) break;
        auto started = std::chrono::steady_clock::now();
        if (::fdatasync(fd) != 0) break;
        syncs.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started)
                .count());
    }
    ::close(fd);
    ::unlink(path.c_str());
    // A failed write or sync leaves fewer samples than rounds; this is checked only after the file
    // is closed and removed.
    if (syncs.size() != std::size_t(rounds)) throw std::runtime_error("cannot sync " + path);
    return spreadOf(std::move(syncs));
}

}  // namespace imload
