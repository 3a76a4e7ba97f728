/*
 * Drives simulated clients against a server or relay and turns what they saw into rates and
 * percentiles. Each SimClient has a reader thread that takes in frames and wakes the waiting
 * sender through one mutex and condition variable. A message carries its send time in its text, so
 * the receiving client can work out the delivery time itself; this needs both clients in one
 * process, on the same steady clock. A chat run must connect, log in, send, drain and stop in that
 * order, and sums the clients' tallies last.
 */
#include "Load.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "Socket.h"
#include "ctk/json.h"
#include "immessage/AllMessages.h"
#include "imserver/PasswordHasher.h"
#include "imservice/FrameCodec.h"

namespace imload {

namespace {

using namespace immessage;
using Clock = std::chrono::steady_clock;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The mark is followed by a zero-padded decimal of fixed width. A 64-bit count of nanoseconds has
// at most 19 digits, so it fits in 20 places and the text keeps its length.
constexpr std::string_view kStampMark = "@ts=";
constexpr std::size_t kStampDigits = 20;

std::string frameOf(const BaseMessage& message, std::uint32_t sequence) {
    std::string bytes;
    imservice::encodeFrame(message.type(), sequence, message.toJson().toString(false, true, 0),
                           bytes);
    return bytes;
}

// One simulated client: a socket, a reader thread, what it measured.
class SimClient {
  public:
    SimClient(const LoadSettings& settings, int index) : settings_(settings), index_(index) {}
    ~SimClient() { stop(); }

    bool connect() {
        fd_ = connectTo(settings_.address, settings_.port);
        if (fd_ < 0) return false;
        // The reader starts before the login is sent, because it alone receives; login() merely
        // waits for what it reports.
        reader_ = std::thread([this] { read(); });
        return true;
    }

    // Sends the login and waits for its answer; true when accepted.
    bool login() {
        LoginArg arg;
        arg.account_ = settings_.prefix + std::to_string(index_);
        arg.password_ = settings_.password;
        arg.authType_ = 1;
        arg.version_ = "imload";
        // The relay registers the connection by this sequence.
        if (!sendAll(fd_, frameOf(arg, std::uint32_t(index_ + 1)))) return false;
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate also covers an answer that came before the wait began. After 60 seconds
        // without one, loginAccepted_ is still false and the login counts as failed.
        changed_.wait_for(lock, std::chrono::seconds(60), [this] { return loginAnswered_; });
        return loginAccepted_;
    }

    // Sends to target until deadlineNs; interval 0: as fast as the window lets.
    void chat(int target, std::int64_t startNs, std::int64_t deadlineNs, double intervalNs) {
        SendIMArg arg;
        arg.chatType_ = 0;
        arg.target_ = settings_.prefix + std::to_string(target);
        arg.localMsgID_ = "load";
        // With the default 200 body bytes the content is 4 + 20 + 1 + 200 = 225 characters. The
        // semicolon ends the number for atoll in take().
        arg.content_ = std::string(kStampMark) + std::string(kStampDigits, '0') + ";" +
                       std::string(std::size_t(settings_.bodyBytes), 'x');
        // The JSON is built once; the loop overwrites the digits at this offset, which stays right
        // because the replacement has the same width.
        std::string body = arg.toJson().toString(false, true, 0);
        std::size_t stamp = body.find(kStampMark) + kStampMark.size();
        // For the relay the sequence stands for the receiver: client 3 logged in with sequence 4,
        // so messages to it carry 4 as well.
        std::uint32_t sequence = settings_.relay ? std::uint32_t(target + 1) : 0;
        std::string frame;
        // Clients are staggered over one interval: of 100 clients with 100 ms between sends,
        // client 25 begins 25 ms after startNs.
        double next = double(startNs) + intervalNs * double(index_) / settings_.clients;
        for (;;) {
            if (intervalNs > 0) {
                auto wait = std::int64_t(next) - nowNs();
                if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
                // The schedule advances by fixed steps, not from the present time, so a client
                // held up by the window sends without sleeping until it has caught up.
                next += intervalNs;
            }
            std::int64_t now = nowNs();
            if (now >= deadlineNs) return;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] {
                    return closed_ || sentTimes_.size() < std::size_t(settings_.window);
                });
                if (closed_) return;
                // Read again so that time spent blocked by the window is not counted as latency.
                // It is queued before the send because the receipt may be read before sendAll
                // returns, and take() ignores a receipt that finds the queue empty.
                now = nowNs();
                sentTimes_.push_back(now);
            }
            char digits[kStampDigits + 1];
            std::snprintf(digits, sizeof digits, "%020lld", static_cast<long long>(now));
            body.replace(stamp, kStampDigits, digits, kStampDigits);
            frame.clear();
            imservice::encodeFrame(SendIMArg::kType, sequence, body, frame);
            if (!sendAll(fd_, frame)) return;
            ++sent;
        }
    }

    // One clock request's round trip in microseconds; negative when none came.
    double roundTrip() {
        std::int64_t started = nowNs();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Cleared before the request goes out; clearing it later could wipe a quick answer and
            // leave the wait to run its full 10 seconds.
            clockAnswered_ = false;
        }
        if (!sendAll(fd_, frameOf(GetCurrentUtcTimeArg{}, 7))) return -1;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [this] { return clockAnswered_; })) {
            return -1;
        }
        return double(clockAnsweredNs_ - started) / 1000.0;
    }

    // Shutting the socket down ends the reader's blocked recv. The descriptor is closed only after
    // the join, so the reader cannot use a number the system has since given to something else.
    void stop() {
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        if (reader_.joinable()) reader_.join();
        closeSocket(fd_);
        fd_ = -1;
    }

    // Waits until nothing of what was sent is unacknowledged, or the time is up.
    void drain(std::chrono::milliseconds patience) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, patience, [this] { return closed_ || sentTimes_.empty(); });
    }

    void setWindowEnd(std::int64_t endNs) { windowEndNs_ = endNs; }

    std::atomic<std::uint64_t> sent{0};
    // Written only by the reader thread without regard to other readers, so runChat adds them up
    // after stop() has joined it.
    std::uint64_t acknowledged = 0, refused = 0, delivered = 0, deliveredInWindow = 0;  // reader
    std::vector<double> ackLatency, deliveryLatency;  // reader thread

  private:
    void read() {
        imservice::FrameDecoder decoder;
        std::string buffer(65536, '\0');
        for (;;) {
            ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
            // A closed connection, a receive error or bytes the decoder rejects end the loop;
            // closed_ then frees chat() and drain() from their waits.
            if (got <= 0 || !decoder.feed(std::string_view(buffer.data(), std::size_t(got)))) break;
            while (auto frame = decoder.next()) take(*frame);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    void take(const imservice::Frame& frame) {
        std::int64_t now = nowNs();
        if (frame.type == MessageSendAckNotify::kType) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (sentTimes_.empty()) return;
            // Receipts are matched to sends by order alone: the oldest unacknowledged time is
            // taken to belong to the receipt at hand.
            ackLatency.push_back(double(now - sentTimes_.front()) / 1000.0);
            sentTimes_.pop_front();
            ++acknowledged;
            // A receipt with another code refused the message (rate, quota).
            if (!settings_.relay && frame.body.find(R"("result_code":0)") == std::string::npos) {
                // A refused message is counted in acknowledged too, and has already freed its
                // place in the window.
                ++refused;
            }
            changed_.notify_all();
        } else if (frame.type == ChatMessageNotify::kType || frame.type == SendIMArg::kType) {
            std::size_t mark = frame.body.find(kStampMark);
            if (mark == std::string::npos) return;
            long long stamp = std::atoll(frame.body.c_str() + mark + kStampMark.size());
            deliveryLatency.push_back(double(now - stamp) / 1000.0);
            ++delivered;
            if (now <= windowEndNs_) ++deliveredInWindow;
        } else if (frame.type == LoginAck::kType) {
            bool accepted = settings_.relay;
            if (!accepted) {
                LoginAck ack;
                try {
                    ctk::json::JsonInputStream body(frame.body.c_str(), frame.body.size());
                    ack.readJson(body.unit());
                    accepted = ack.result_;
                } catch (const ctk::json::Exception&) {
                }
            }
            std::lock_guard<std::mutex> lock(mutex_);
            loginAnswered_ = true;
            loginAccepted_ = accepted;
            changed_.notify_all();
        } else if (frame.type == GetCurrentUtcTimeAck::kType) {
            std::lock_guard<std::mutex> lock(mutex_);
            clockAnswered_ = true;
            clockAnsweredNs_ = now;
            changed_.notify_all();
        }
    }

    const LoadSettings& settings_;
    const int index_;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::int64_t> sentTimes_;  // of unacknowledged messages, oldest first
    bool closed_ = false;
    bool loginAnswered_ = false, loginAccepted_ = false;
    bool clockAnswered_ = false;
    std::int64_t clockAnsweredNs_ = 0;
    // Atomic because runChat sets it while the reader is already running; until then each delivery
    // counts as inside the window.
    std::atomic<std::int64_t> windowEndNs_{INT64_MAX};
};

}  // namespace

Spread spreadOf(std::vector<double> samples) {
    Spread spread;
    spread.count = samples.size();
    if (samples.empty()) return spread;
    std::sort(samples.begin(), samples.end());
    // The index is rounded down: 100 samples give p50, p90 and p99 from places 49, 89 and 98 of
    // the sorted list. An empty list has to return earlier, as size() - 1 would wrap round.
    auto at = [&](double q) { return samples[std::size_t(q * double(samples.size() - 1))]; };
    spread.p50 = at(0.50);
    spread.p90 = at(0.90);
    spread.p99 = at(0.99);
    spread.max = samples.back();
    return spread;
}

ChatResult runChat(const LoadSettings& settings) {
    ChatResult result;
    std::vector<std::unique_ptr<SimClient>> clients;
    for (int i = 0; i < settings.clients; ++i) {
        clients.push_back(std::make_unique<SimClient>(settings, i));
        if (!clients.back()->connect()) {
            // One failed connection ends the run with a count of 1; the clients already connected
            // are stopped by their destructors.
            ++result.failedLogins;
            return result;
        }
    }
    {
        std::vector<std::thread> logins;
        std::atomic<int> failed{0};
        for (auto& client : clients) {
            logins.emplace_back([&client, &failed] {
                if (!client->login()) ++failed;
            });
        }
        for (std::thread& login : logins) login.join();
        result.failedLogins = failed;
        if (failed != 0) return result;
    }
    // Each client carries an equal part of the rate: 100 clients at 1000 messages per second leave
    // 1e8 ns, or 100 ms, between one client's sends.
    double intervalNs = settings.rate > 0 ? 1e9 * settings.clients / settings.rate : 0;
    // The start lies 20 ms ahead, which gives the sender threads time to be created and begin
    // together.
    std::int64_t start = nowNs() + 20'000'000;
    std::int64_t end = start + std::int64_t(settings.seconds * 1e9);
    for (auto& client : clients) client->setWindowEnd(end);
    std::vector<std::thread> senders;
    for (int i = 0; i < settings.clients; ++i) {
        senders.emplace_back([&, i] {
            std::this_thread::sleep_for(std::chrono::nanoseconds(start - nowNs()));
            clients[i]->chat((i + 1) % settings.clients, start, end, intervalNs);
        });
    }
    for (std::thread& sender : senders) sender.join();
    for (auto& client : clients) client->drain(std::chrono::seconds(5));
    // The last deliveries follow their acknowledgements closely.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (auto& client : clients) client->stop();
    std::vector<double> ack, delivery;
    std::uint64_t inWindow = 0;
    for (auto& client : clients) {
        result.sent += client->sent;
        result.acknowledged += client->acknowledged;
        result.refused += client->refused;
        result.delivered += client->delivered;
        inWindow += client->deliveredInWindow;
        ack.insert(ack.end(), client->ackLatency.begin(), client->ackLatency.end());
        delivery.insert(delivery.end(), client->deliveryLatency.begin(),
                        client->deliveryLatency.end());
    }
    result.seconds = settings.seconds;
    // Only deliveries up to end count towards the rate; result.delivered also holds those that
    // came in while draining.
    result.deliveredPerSecond = double(inWindow) / settings.seconds;
    result.ack = spreadOf(std::move(ack));
    result.delivery = spreadOf(std::move(delivery));
    return result;
}

LoginResult runLoginStorm(const LoadSettings& settings) {
    LoginResult result;
    LoadSettings probeSettings = settings;
    // Index settings.clients is one past the storm's last user, so clients + 1 accounts take part
    // in all.
    SimClient probe(probeSettings, settings.clients);  // the user after the storm's
    if (!probe.connect() || !probe.login()) return result;
    std::vector<std::unique_ptr<SimClient>> clients;
    for (int i = 0; i < settings.clients; ++i) {
        clients.push_back(std::make_unique<SimClient>(settings, i));
        if (!clients.back()->connect()) return result;
    }
    std::atomic<bool> storming{true};
    std::vector<double> trips;
    // Only this thread touches trips until it is joined. A trip without an answer is left out of
    // the samples, not entered as a slow one.
    std::thread prober([&] {
        while (storming) {
            double trip = probe.roundTrip();
            if (trip >= 0) trips.push_back(trip);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::atomic<int> accepted{0};
    std::int64_t started = nowNs();
    std::vector<std::thread> logins;
    for (auto& client : clients) {
        logins.emplace_back([&client, &accepted] {
            if (client->login()) ++accepted;
        });
    }
    for (std::thread& login : logins) login.join();
    // Taken before the prober is joined, as its last trip may go on for up to 10 seconds and is no
    // part of the storm.
    std::int64_t ended = nowNs();
    storming = false;
    prober.join();
    result.attempted = settings.clients;
    result.accepted = accepted;
    result.seconds = double(ended - started) / 1e9;
    result.perSecond = double(accepted) / result.seconds;
    result.request = spreadOf(std::move(trips));
    return result;
}

std::string seedText(const std::string& prefix, const std::string& password, int count,
                     int iterations) {
    std::string hash = imserver::hashPassword(password, iterations);
    std::string text = R"({"departments": [{"dept_id": 1, "parent_dept_id": 0, "dept_level": 0, )"
                       R"("dept_name": "Load", "full_dept_name": "Load"}], "users": [)";
    for (int i = 0; i < count; ++i) {
        if (i != 0) text += ",\n";
        std::string account = prefix + std::to_string(i);
        // User 5 gets staff_id 100005 and, as its account, the prefix followed by 5, which is the
        // name client 5 logs in with.
        text += R"({"staff_id": )" + std::to_string(100000 + i) + R"(, "account": ")" + account +
                R"(", "name": ")" + account + R"(", "dept_id": "1", "password_hash": ")" + hash +
                R"("})";
    }
    text += "]}\n";
    return text;
}

}  // namespace imload
