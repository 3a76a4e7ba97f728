// A command's request, declared once: the "param" members it reads, what
// each is read as, which are required and the reason a missing one gives,
// and the checks of what was read, in the order the handler takes them. The
// handler reads through the declaration (Command::read and Command::check
// take its steps in turn) and refdoc writes the command reference from it, so
// the two cannot drift apart.
//
//   // code 0x0F (in the family's file: using namespace request;)
//   constexpr RequestStep kAddFriendRequest[] = {
//       text("account", "account is null"),
//       int64("group_id"),
//       text("display_name", "display name is null"),
//       check("account is null", "an empty \"account\""),
//   };
//
//   void qalImCmd::addFriend(Command& cmd) {
//       ...
//       if (!cmd.read(arg.account_)) return;
//       cmd.read(arg.groupID_);
//       if (!cmd.read(arg.displayName_)) return;
//       if (!cmd.check(!arg.account_.empty())) return;
//
// A required member (one with a reason) that is missing or of another JSON
// type fails the request: error report and result 1 with the reason, and the
// read returns false; an optional one leaves its target as the reader left
// it, and the read returns true (the request goes on). The members of list
// elements fail nothing: there a read returns whether it read the member.
// Steps marked within() describe the members of the list or object step
// above them (for a list: of each element; an element step without a name
// is the element itself). A handler that reads a step as another type than
// its declaration's, or answers before it took every step, throws: the
// dispatcher reports it ("parse json error") and no response comes, which
// every test of the command sees.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "codec/fieldCodec.h"
#include "ctk/json.h"

// What a step reads: the field reader, and so the JSON types accepted.
enum class Reads : std::uint8_t {
    Text,        // a string (readString)
    AnyText,     // a string, or a number or boolean as its text (the toolkit's extraction)
    Flag,        // a boolean, or a number: true when it is not 0 (readBool)
    Int64,       // a 64-bit integer: a number or a decimal string (readInt64)
    Number,      // a number, converted to the target's width (readNumber)
    Low8,        // a number read as unsigned 32-bit, its low 8 bits kept
    NumberText,  // a number, kept as its text as written (readNumberText)
    List,        // an array: the steps within describe each element
    Object,      // an object: the steps within are its members
    Check,       // no member: a check of what was read
};

struct RequestStep {
    enum Flag : std::uint8_t {
        kNotEmpty = 1,  // a required text must not be empty either (same reason)
        kSecret = 2,    // the request's parsed form is wiped when it is released
        kOrNext = 4,    // read the next step (same target) when this one fails
    };

    const char* name;  // the member; "" for an element that is the value itself
    Reads reads;
    const char* reason = nullptr;  // required members and checks: why result 1
    const char* about = nullptr;   // for the reference: what a check or value means
    std::uint8_t level = 0;        // 1: within the list or object step above
    std::uint8_t flags = 0;

    constexpr RequestStep within(std::uint8_t levels = 1) const {
        RequestStep step = *this;
        step.level = static_cast<std::uint8_t>(level + levels);
        return step;
    }
    constexpr RequestStep notEmpty() const { return with(kNotEmpty); }
    constexpr RequestStep secret() const { return with(kSecret); }
    constexpr RequestStep orNext() const { return with(kOrNext); }
    constexpr RequestStep meaning(const char* text) const {
        RequestStep step = *this;
        step.about = text;
        return step;
    }

  private:
    constexpr RequestStep with(std::uint8_t flag) const {
        RequestStep step = *this;
        step.flags = static_cast<std::uint8_t>(flags | flag);
        return step;
    }
};
using RequestSteps = std::span<const RequestStep>;

// The steps, one factory per kind: request::text("ip", "server ip is null").
namespace request {

// A member read as R: request::text("ip", "server ip is null").
template <Reads R>
struct MemberStep {
    constexpr RequestStep operator()(const char* name, const char* reason = nullptr) const {
        return {name, R, reason};
    }
};
inline constexpr MemberStep<Reads::Text> text{};
inline constexpr MemberStep<Reads::AnyText> anyText{};
inline constexpr MemberStep<Reads::Flag> flag{};
inline constexpr MemberStep<Reads::Int64> int64{};
inline constexpr MemberStep<Reads::Number> number{};
inline constexpr MemberStep<Reads::Low8> low8{};
inline constexpr MemberStep<Reads::NumberText> numberText{};

constexpr RequestStep list(const char* name) {
    return {name, Reads::List};
}
constexpr RequestStep object(const char* name) {
    return {name, Reads::Object};
}
constexpr RequestStep check(const char* reason, const char* about = nullptr) {
    return {"", Reads::Check, reason, about};
}

namespace detail {
template <class Steps>
struct StepCount;
template <std::size_t N>
struct StepCount<RequestStep[N]> : std::integral_constant<std::size_t, N> {};
template <std::size_t N>
struct StepCount<std::array<RequestStep, N>> : std::integral_constant<std::size_t, N> {};
}  // namespace detail

// The steps of first, then those of second (two commands sharing a run).
template <class First, class Second>
constexpr auto join(const First& first, const Second& second) {
    constexpr std::size_t n = detail::StepCount<First>::value;
    constexpr std::size_t m = detail::StepCount<Second>::value;
    std::array<RequestStep, n + m> steps{};
    for (std::size_t i = 0; i < n; ++i) steps[i] = first[i];
    for (std::size_t i = 0; i < m; ++i) steps[n + i] = second[i];
    return steps;
}
// The same members, none of them required.
template <class Steps>
constexpr auto optional(const Steps& steps) {
    constexpr std::size_t n = detail::StepCount<Steps>::value;
    std::array<RequestStep, n> unchecked{};
    for (std::size_t i = 0; i < n; ++i) {
        unchecked[i] = steps[i];
        unchecked[i].reason = nullptr;
    }
    return unchecked;
}

}  // namespace request

class RequestList;

// Reads the members of one object through the steps of one level.
class RequestReader {
  public:
    // What a failed required step does: report and answer the request, or
    // nothing (the members of list elements).
    class Failure {
      public:
        virtual void fail(const char* reason) = 0;

      protected:
        ~Failure() = default;
    };

    // object's members as steps (those of level, from the first) declare
    // them; root is the request, wiped on release for a secret member.
    RequestReader(const ctk::json::JsonUnit& root, ctk::json::JsonUnit object, RequestSteps steps,
                  std::uint8_t level, const char* label, Failure* failure);

    // False once the request failed (the reader of a list element: false
    // when the member was not read).
    template <class T>
    bool read(T& target);
    // False once the request failed: ok is false and the step is the next.
    bool check(bool ok);
    // The next step, an object member: a reader of its members.
    RequestReader object();
    // The next step, a list member.
    RequestList list();
    // Throws unless every step of this level was taken.
    void requireAllTaken() const;

  private:
    friend class RequestList;
    const RequestStep& take(const char* what);
    ctk::json::JsonUnit unitOf(const RequestStep& step) const;
    template <class T>
    bool readStep(const RequestStep& step, T& target);
    bool settle(bool ok, const RequestStep& step);
    [[noreturn]] void mismatch(const RequestStep& step, const char* what) const;

    const ctk::json::JsonUnit& root_;
    ctk::json::JsonUnit object_;
    RequestSteps steps_;  // from the first step of this level to the end
    std::size_t next_ = 0;
    std::uint8_t level_;
    const char* label_;
    Failure* failure_;
};

// The elements of a list member, each read through the list's steps.
class RequestList {
  public:
    std::size_t size() const { return size_; }
    // A reader of element i: its failed reads fail nothing.
    RequestReader element(std::size_t i) const;
    // For a list of one step: each element's value of it, in order; elements
    // that do not hold it (or hold an empty text) are left out.
    template <class T>
    void appendEach(std::vector<T>& out) const;

  private:
    friend class RequestReader;
    RequestList(const ctk::json::JsonUnit& root, ctk::json::JsonUnit array, RequestSteps steps,
                std::uint8_t level, const char* label);

    const ctk::json::JsonUnit& root_;
    ctk::json::JsonArray array_;
    std::size_t size_;
    RequestSteps steps_;
    std::uint8_t level_;
    const char* label_;
};

// ---- templates -------------------------------------------------------------

template <class T>
bool RequestReader::readStep(const RequestStep& step, T& target) {
    const ctk::json::JsonUnit unit = unitOf(step);
    if constexpr (std::is_same_v<T, std::string>) {
        switch (step.reads) {
            case Reads::Text:
                return readString(unit, target) &&
                       !((step.flags & RequestStep::kNotEmpty) && target.empty());
            case Reads::AnyText:
                unit >> target;
                return !target.empty();
            case Reads::NumberText:
                return readNumberText(unit, target);
            default:
                mismatch(step, "a text");
        }
    } else if constexpr (std::is_same_v<T, bool>) {
        if (step.reads != Reads::Flag) mismatch(step, "a flag");
        return readBool(unit, target);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        if (step.reads == Reads::Int64) return readInt64(unit, target);
        if (step.reads != Reads::Number) mismatch(step, "a 64-bit integer");
        return readNumber(unit, target);
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        if (step.reads == Reads::Low8) {
            std::uint32_t value = 0;
            if (!readNumber(unit, value)) return false;
            target = static_cast<std::uint8_t>(value);
            return true;
        }
        if (step.reads != Reads::Number) mismatch(step, "an 8-bit number");
        return readNumber(unit, target);
    } else {
        static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "no reader for this target");
        if (step.reads != Reads::Number) mismatch(step, "a number");
        return readNumber(unit, target);
    }
}

template <class T>
bool RequestReader::read(T& target) {
    const RequestStep& step = take("a member");
    if (step.reads == Reads::List || step.reads == Reads::Object || step.reads == Reads::Check) {
        mismatch(step, "a member value");
    }
    bool ok = readStep(step, target);
    if (step.flags & RequestStep::kOrNext) {
        const RequestStep& alternative = take("the alternative member");
        if (!ok) ok = readStep(alternative, target);
    }
    return settle(ok, step);
}

template <class T>
void RequestList::appendEach(std::vector<T>& out) const {
    for (std::size_t i = 0; i < size_; ++i) {
        RequestReader reader = element(i);
        T value{};
        if (!reader.read(value)) continue;
        if constexpr (std::is_same_v<T, std::string>) {
            if (value.empty()) continue;
        }
        out.push_back(std::move(value));
    }
}
