#include "imService/CommandRequest.h"

#include <utility>

RequestReader::RequestReader(const ctk::json::JsonUnit& root, ctk::json::JsonUnit object,
                             RequestSteps steps, std::uint8_t level, const char* label,
                             Failure* failure)
    : root_(root),
      object_(std::move(object)),
      steps_(steps),
      level_(level),
      label_(label),
      failure_(failure) {}

const RequestStep& RequestReader::take(const char* what) {
    if (next_ >= steps_.size() || steps_[next_].level != level_) {
        throw std::logic_error(std::string(label_) + ": its request declares no further step for " +
                               what);
    }
    const RequestStep& step = steps_[next_++];
    // The steps within a list or object are its reader's.
    while (next_ < steps_.size() && steps_[next_].level > level_) ++next_;
    return step;
}

ctk::json::JsonUnit RequestReader::unitOf(const RequestStep& step) const {
    if (step.flags & RequestStep::kSecret) root_.wipeOnRelease();
    if (step.name[0] == '\0') return object_;
    return object_.find(step.name);
}

bool RequestReader::settle(bool ok, const RequestStep& step) {
    if (failure_ == nullptr) return ok;
    if (ok || step.reason == nullptr) return true;
    failure_->fail(step.reason);
    return false;
}

void RequestReader::mismatch(const RequestStep& step, const char* what) const {
    throw std::logic_error(std::string(label_) + ": \"" + step.name +
                           "\" is declared as another kind than " + what);
}

bool RequestReader::check(bool ok) {
    const RequestStep& step = take("a check");
    if (step.reads != Reads::Check) mismatch(step, "a check");
    return settle(ok, step);
}

RequestReader RequestReader::object() {
    const std::size_t at = next_;
    const RequestStep& step = take("an object");
    if (step.reads != Reads::Object) mismatch(step, "an object");
    return RequestReader(root_, object_.find(step.name), steps_.subspan(at + 1),
                         static_cast<std::uint8_t>(level_ + 1), label_, failure_);
}

RequestList RequestReader::list() {
    const std::size_t at = next_;
    const RequestStep& step = take("a list");
    if (step.reads != Reads::List) mismatch(step, "a list");
    return RequestList(root_, object_.find(step.name), steps_.subspan(at + 1),
                       static_cast<std::uint8_t>(level_ + 1), label_);
}

void RequestReader::requireAllTaken() const {
    if (next_ < steps_.size() && steps_[next_].level == level_) {
        throw std::logic_error(std::string(label_) + ": answered before reading \"" +
                               steps_[next_].name + "\" of its request");
    }
}

RequestList::RequestList(const ctk::json::JsonUnit& root, ctk::json::JsonUnit array,
                         RequestSteps steps, std::uint8_t level, const char* label)
    : root_(root),
      array_(std::as_const(array).arrayValue()),
      size_(array_ ? array_.size() : 0),
      steps_(steps),
      level_(level),
      label_(label) {}

RequestReader RequestList::element(std::size_t i) const {
    return RequestReader(root_, array_.at(i), steps_, level_, label_, nullptr);
}
