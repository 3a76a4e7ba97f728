// Writing to a plain TCP socket from a thread other than its I/O thread.
#pragma once

#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <string_view>

namespace imservice {

// Writes what the socket's send buffer takes at once, without blocking, and
// returns how many bytes that was: all of them normally; fewer when the
// buffer is full or the socket fails (the I/O thread's write of the rest then
// meets the failure and reports it); 0 where writing beside the I/O thread is
// not done (Windows, whose sockets the I/O thread drives through completion
// ports).
//
// Only the native descriptor is used, not the socket object, so an
// asynchronous read that the I/O thread has pending on the same socket is not
// disturbed. The caller makes sure the socket is not closed meanwhile and
// that no other write on it is in progress.
std::size_t sendWithoutBlocking(asio::ip::tcp::socket& socket, std::string_view bytes);

}  // namespace imservice
