// An in-process backend for unit tests: records every call, answers requests
// the way a test scripts it, and delivers injected incoming messages.
//
//   auto* backend = static_cast<imservice::TestBackend*>(
//       imservice::UseBackend(std::make_unique<imservice::TestBackend>()));
//   backend->answer<immessage::LoginArg>([](immessage::LoginAck& ack) {
//       ack.result_ = true;
//       return true;                       // what SendAndWait returns
//   });
//   ... run the code under test ...
//   EXPECT_THAT(backend->callNames(), ElementsAre("Startup", "SendAndWait LoginArg"));
//   backend->inject(immessage::KickoutNotify{});
//   backend->waitIdle();                   // the receiver has seen it
//
// Defaults, without a script:
// - SendAndWait returns false at once and leaves the acknowledgement as it
//   was (an unanswered request; no time passes).
// - Send returns true (accepted).
// - Startup returns true.
// Scripts stay in force until replaced; a later script for the same type
// replaces the earlier one. Everything is safe to call from any thread.
// Scripted functions run on the thread that called Send or SendAndWait,
// outside the backend's lock, so they may call inject().
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "imservice/Service.h"

namespace imservice {

class DeliveryQueue;

namespace testbackend_detail {
// The parameter list of a function object's call operator, or of a function.
template <class F>
struct CallTraits : CallTraits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct CallTraits<R (C::*)(A...) const> {
    using Result = R;
    using Args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct CallTraits<R (C::*)(A...)> : CallTraits<R (C::*)(A...) const> {};
template <class R, class... A>
struct CallTraits<R (*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
};
}  // namespace testbackend_detail

class TestBackend : public Backend {
  public:
    enum class CallKind { Startup, Shutdown, SetCallback, Send, SendAndWait, SetLogParams };

    // One recorded call, in the order the calls were made.
    struct Call {
        CallKind kind = CallKind::Startup;
        // Send and SendAndWait: the message's type id, class name, JSON text
        // and a copy of the message.
        std::uint32_t type = 0;
        std::string typeName;
        std::string json;
        std::shared_ptr<const immessage::BaseMessage> message;
        // SendAndWait: the timeout passed; whether a script answered; the
        // acknowledgement's JSON text after the call.
        int timeoutSeconds = 0;
        bool answered = false;
        std::string ackJson;
        // Send and SendAndWait: what the call returned.
        bool result = false;
        // SetCallback: true for a registration, false for a withdrawal.
        bool enabled = false;
        // SetLogParams: the arguments.
        std::string logPath;
        immessage::LogLevel logLevel = immessage::LogLevel::Off;
        int logMaxSizeKb = 0;
        int logFileCount = 0;

        // The recorded message as its class, or null when it is another class.
        template <class M>
        const M* as() const {
            return dynamic_cast<const M*>(message.get());
        }
        // "Startup", "Shutdown", "SetCallback(on)", "SetCallback(off)",
        // "Send Heartbeat", "SendAndWait LoginArg", "SetLogParams".
        std::string name() const;
    };

    // Fills ack for request and returns what SendAndWait returns.
    using AnswerFunction =
        std::function<bool(const immessage::BaseMessage& request, immessage::AckMessage& ack)>;

    TestBackend();
    ~TestBackend() override;
    TestBackend(const TestBackend&) = delete;
    TestBackend& operator=(const TestBackend&) = delete;

    // --- Backend ---
    bool startup() override;
    void shutdown() override;
    void setReceiver(MessageCallback* receiver) override;
    bool send(const immessage::BaseMessage& message) override;
    bool sendAndWait(const immessage::BaseMessage& request, immessage::AckMessage& ack,
                     int timeoutSeconds) override;
    void logParamsChanged(const std::string& path, immessage::LogLevel level, int maxSizeKb,
                          int fileCount) override;
    // Recorded (silenceLimit()), not a call of calls(): nothing is closed.
    void setSilenceLimit(std::chrono::milliseconds limit) override;
    // What setLastConnectFailure gave ("" before).
    std::string lastConnectFailure() const override;

    // --- What was called ---
    std::vector<Call> calls() const;
    // Only the Send and SendAndWait calls.
    std::vector<Call> sent() const;
    // Call::name() of every call, in order.
    std::vector<std::string> callNames() const;
    // The last SetLogParams call, if any since the last clear().
    std::optional<Call> lastLogParams() const;
    // Forgets the recorded calls (scripts stay).
    void clear();
    // The receiver registered now (null when none).
    MessageCallback* receiver() const;
    // The latest silence limit set (zero before any).
    std::chrono::milliseconds silenceLimit() const;

    // --- Scripts for SendAndWait ---
    // Answers every Arg request with fill, a function taking (Ack&) or
    // (const Arg&, Ack&) for the acknowledgement class Ack it expects, and
    // returning what SendAndWait returns (bool; a void function means true).
    // The parameter types must be spelled out (no generic lambdas): they say
    // which acknowledgement class is expected. When the caller's
    // acknowledgement is not an Ack, the script is not run and SendAndWait
    // returns false.
    template <class Arg, class Fill>
    requires(!std::derived_from<Fill, immessage::AckMessage>) void answer(Fill fill);
    // Answers every Arg request with a copy of ack; SendAndWait returns true.
    template <class Arg, class Ack>
    requires std::derived_from<Ack, immessage::AckMessage>
    void answer(const Ack& ack);
    // Answers every request of this type id with fill.
    void answer(std::uint32_t requestType, AnswerFunction fill);
    // SendAndWait of this request returns false with the acknowledgement
    // untouched, as if the server had refused it.
    template <class Arg>
    void refuse() {
        refuse(Arg::kType);
    }
    void refuse(std::uint32_t requestType);
    // The default again: SendAndWait returns false at once, acknowledgement
    // untouched, as if the answer never came (no time passes).
    template <class Arg>
    void leaveUnanswered() {
        leaveUnanswered(Arg::kType);
    }
    void leaveUnanswered(std::uint32_t requestType);
    // Forgets every SendAndWait script.
    void clearAnswers();

    // --- Scripts for Send and Startup ---
    // What Send returns for every message without a script of its own.
    void setSendResult(bool accepted);
    // What Send returns for messages of this class or type id.
    template <class Msg>
    void setSendResult(bool accepted) {
        setSendResult(Msg::kType, accepted);
    }
    void setSendResult(std::uint32_t type, bool accepted);
    void setStartupResult(bool result);
    void setLastConnectFailure(const std::string& text);

    // --- Incoming messages ---
    // Delivers message to the registered receiver on the backend's delivery
    // thread, after everything injected before it. Without a receiver at
    // delivery time the message is dropped.
    void inject(std::unique_ptr<immessage::BaseMessage> message);
    void inject(const immessage::BaseMessage& message);
    // Tells the receiver of a lost connection, on the delivery thread, after
    // everything injected before it.
    void injectLinkLoss(LinkLoss loss);
    // Returns once everything injected so far was delivered.
    void waitIdle();

  private:
    void record(Call call);
    // Fills in the class name and JSON text of the calls recorded since the
    // last time, from their copies of the message. Called under mutex_.
    void describeRecorded() const;

    mutable std::mutex mutex_;
    // The class name and JSON text of a Send or SendAndWait are filled in
    // when the calls are read: calls_[0, described_) have them.
    mutable std::vector<Call> calls_;
    mutable std::size_t described_ = 0;
    std::map<std::uint32_t, std::shared_ptr<const AnswerFunction>> answers_;
    std::map<std::uint32_t, bool> sendResults_;
    bool defaultSendResult_ = true;
    bool startupResult_ = true;
    std::chrono::milliseconds silenceLimit_{0};
    std::string lastConnectFailure_;
    MessageCallback* receiver_ = nullptr;
    std::unique_ptr<DeliveryQueue> delivery_;
};

template <class Arg, class Fill>
requires(!std::derived_from<Fill, immessage::AckMessage>) void TestBackend::answer(Fill fill) {
    using Traits = testbackend_detail::CallTraits<std::decay_t<Fill>>;
    using Args = typename Traits::Args;
    constexpr std::size_t kArity = std::tuple_size_v<Args>;
    static_assert(kArity == 1 || kArity == 2, "an answer takes (Ack&) or (const Arg&, Ack&)");
    using Ack = std::remove_cvref_t<std::tuple_element_t<kArity - 1, Args>>;
    static_assert(std::derived_from<Ack, immessage::AckMessage>,
                  "the last parameter of an answer is the acknowledgement");
    answer(Arg::kType,
           [fill = std::move(fill)](const immessage::BaseMessage& request,
                                    immessage::AckMessage& ack) mutable -> bool {
               auto* typedAck = dynamic_cast<Ack*>(&ack);
               if (typedAck == nullptr) return false;
               if constexpr (kArity == 1) {
                   if constexpr (std::is_void_v<typename Traits::Result>) {
                       fill(*typedAck);
                       return true;
                   } else {
                       return bool(fill(*typedAck));
                   }
               } else {
                   auto* typedRequest = dynamic_cast<const Arg*>(&request);
                   if (typedRequest == nullptr) return false;
                   if constexpr (std::is_void_v<typename Traits::Result>) {
                       fill(*typedRequest, *typedAck);
                       return true;
                   } else {
                       return bool(fill(*typedRequest, *typedAck));
                   }
               }
           });
}

template <class Arg, class Ack>
requires std::derived_from<Ack, immessage::AckMessage>
void TestBackend::answer(const Ack& ack) {
    answer<Arg>([ack](Ack& out) {
        out = ack;
        return true;
    });
}

}  // namespace imservice
