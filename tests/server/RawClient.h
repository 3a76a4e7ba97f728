// A client that speaks frames over a plain socket, for what the network
// backend would never send: broken frames, texts that are not UTF-8, floods,
// readers that never read.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "ServerFixture.h"
#include "ctk/json.h"
#include "imservice/FrameCodec.h"

namespace imserver::test {

template <class M>
M decode(const imservice::Frame& frame) {
    M message;
    ctk::json::JsonInputStream body(frame.body.c_str(), frame.body.size());
    message.readJson(body.unit());
    return message;
}

// A password login (type 1) of account from a client of clientType, with the
// test seed's password unless another is given.
inline immessage::LoginArg passwordLogin(const std::string& account, std::int32_t clientType = 0,
                                         const std::string& password = "") {
    immessage::LoginArg arg;
    arg.account_ = account;
    arg.password_ = password.empty() ? passwordOf(account) : password;
    arg.authType_ = 1;
    arg.version_ = "test";
    arg.loginValueA_ = clientType;
    return arg;
}

class RawClient {
  public:
    // From source (an address of the loopback net) when given; with a
    // receive buffer of receiveBuffer bytes when given (a reader whose
    // kernel takes little before it stops acknowledging).
    explicit RawClient(std::uint16_t port, const char* source = nullptr, int receiveBuffer = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) {
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        if (source != nullptr) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, source, &from.sin_addr);
            bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval timeout{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~RawClient() {
        if (fd_ >= 0) close(fd_);
    }
    // Drops the connection at once (a reset): what the server sent and this
    // side did not take is lost, as when a device loses its network.
    void reset() {
        linger now{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        close(fd_);
        fd_ = -1;
    }

    bool connected() const { return connected_; }
    // Frames go out in this protocol version (1 unless set).
    void setVersion(std::uint8_t version) { format_ = imservice::formatOf(version); }
    void sendBytes(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // Sends what it can; false once the server closed the connection.
    bool trySend(const immessage::BaseMessage& message) {
        std::string frame;
        imservice::encodeFrame(message.type(), 0, message.toJson().toString(false, true, 0), frame,
                               format_);
        return ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == ssize_t(frame.size());
    }
    void sendMessage(const immessage::BaseMessage& message, std::uint32_t sequence) {
        std::string frame;
        ASSERT_TRUE(imservice::encodeFrame(
            message.type(), sequence, message.toJson().toString(false, true, 0), frame, format_));
        sendBytes(frame);
    }
    // The next frame; nullopt when the server closed the connection.
    std::optional<imservice::Frame> next() {
        while (true) {
            if (auto frame = decoder_.next()) return frame;
            char buffer[4096];
            ssize_t size = recv(fd_, buffer, sizeof buffer, 0);
            if (size <= 0) return std::nullopt;
            decoder_.feed(std::string_view(buffer, std::size_t(size)));
        }
    }
    // The next frame of class M, skipping others; nullopt when the server
    // closed the connection first.
    template <class M>
    std::optional<M> nextOf() {
        while (auto frame = next()) {
            if (frame->type == M::kType) return decode<M>(*frame);
        }
        return std::nullopt;
    }
    int fd() const { return fd_; }
    // True when the server closes the connection (after any frames it sends first).
    bool closedByServer() {
        while (next()) {
        }
        return true;
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    imservice::FrameFormat format_;
    imservice::FrameDecoder decoder_;
};

}  // namespace imserver::test
