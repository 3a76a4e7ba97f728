#include "SocketWrite.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#endif

namespace imservice {

std::size_t sendWithoutBlocking(asio::ip::tcp::socket& socket, std::string_view bytes) {
#ifdef _WIN32
    (void)socket;
    (void)bytes;
    return 0;
#else
    const int fd = socket.native_handle();
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL: a peer that has gone away yields EPIPE, not SIGPIPE.
        const ssize_t n =
            ::send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // buffer full, or an error the I/O thread will meet
        }
    }
    return done;
#endif
}

}  // namespace imservice
