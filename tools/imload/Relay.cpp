#include "Relay.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "Socket.h"
#include "immessage/AllMessages.h"
#include "imservice/FrameCodec.h"

namespace imload {

namespace {

// The lock keeps frames whole when several threads send to the same fd.
struct Peer {
    int fd = -1;
    std::mutex writing;
};

class Relay {
  public:
    void serve(int fd) {
        noDelay(fd);
        auto self = std::make_shared<Peer>();
        self->fd = fd;
        imservice::FrameDecoder decoder;
        std::string buffer(65536, '\0');
        std::string out;
        bool registered = false;
        for (;;) {
            ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (got <= 0 || !decoder.feed(std::string_view(buffer.data(), std::size_t(got)))) break;
            while (auto frame = decoder.next()) {
                if (!registered) {
                    // Registered before the answer goes out, so a client that has its login answer
                    // can already be found by the others.
                    add(frame->sequence, self);
                    registered = true;
                    reply(*self, immessage::LoginAck::kType, frame->sequence);
                    continue;
                }
                std::shared_ptr<Peer> target = find(frame->sequence);
                // A frame for an unknown id is dropped, yet its sender still gets the
                // acknowledgement.
                if (target != nullptr) {
                    out.clear();
                    imservice::encodeFrame(frame->type, 0, frame->body, out);
                    // Released before reply takes the sender's lock, so two clients writing to
                    // each other cannot deadlock, nor can one writing to itself.
                    std::lock_guard<std::mutex> lock(target->writing);
                    sendAll(target->fd, out);
                }
                reply(*self, immessage::MessageSendAckNotify::kType, 0);
            }
        }
        closeSocket(fd);
    }

  private:
    static void reply(Peer& peer, std::uint32_t type, std::uint32_t sequence) {
        std::string frame;
        imservice::encodeFrame(type, sequence, "{}", frame);
        std::lock_guard<std::mutex> lock(peer.writing);
        sendAll(peer.fd, frame);
    }
    void add(std::uint32_t id, const std::shared_ptr<Peer>& peer) {
        std::lock_guard<std::mutex> lock(mutex_);
        peers_[id] = peer;
    }
    // Returns a shared pointer, so the Peer stays alive after the table's lock is released.
    std::shared_ptr<Peer> find(std::uint32_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = peers_.find(id);
        return it == peers_.end() ? nullptr : it->second;
    }

    std::mutex mutex_;
    std::map<std::uint32_t, std::shared_ptr<Peer>> peers_;
};

}  // namespace

bool runRelay(const std::string& address, std::uint16_t port) {
    int listener = listenOn(address, port);
    if (listener < 0) {
        std::fprintf(stderr, "imload: cannot listen on %s:%u\n", address.c_str(), port);
        return false;
    }
    std::printf("relay listening on %u\n", port);
    // Without the flush, a script reading through a pipe would not see the line while the loop
    // runs.
    std::fflush(stdout);
    // Static, so the detached threads can use it without capturing it.
    static Relay relay;
    for (;;) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        std::thread([fd] { relay.serve(fd); }).detach();
    }
}

}  // namespace imload
