// Checking a text the way the document parser reads it, building nothing:
// the same reader, flags, depth limit and end-of-text rule (jsonReader.h),
// over a copy on the stack instead of one in a document's arena.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "ctk/json.h"
#include "ctk/wipe.h"
#include "jsonReader.h"

namespace ctk::json {

namespace {

// Texts up to this size are copied onto the stack; longer ones to the heap.
constexpr std::size_t kStackCopy = 4096;

// Counts the root object's members of one name and keeps the first one's
// number text. Every other event only passes the depth limit, as it does for
// the document builder.
class MemberFinder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, MemberFinder> {
  public:
    MemberFinder(std::string_view name, MemberScan& found) : name_(name), found_(found) {}

    detail::DepthLimit& depth() { return depth_; }

    // Every scalar but a number.
    bool Default() {
        valueWanted_ = false;
        return true;
    }
    bool RawNumber(const char* text, rapidjson::SizeType size, bool /*copy*/) {
        if (valueWanted_) found_.number.assign(text, size);
        valueWanted_ = false;
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType size, bool /*copy*/) {
        if (depth_.depth() == 1 && std::string_view(text, size) == name_) {
            valueWanted_ = ++found_.count == 1;
        }
        return true;
    }
    bool StartObject() { return open(); }
    bool StartArray() { return open(); }
    bool EndObject(rapidjson::SizeType /*count*/) { return close(); }
    bool EndArray(rapidjson::SizeType /*count*/) { return close(); }

  private:
    bool open() {
        valueWanted_ = false;
        return depth_.enter();
    }
    bool close() {
        depth_.leave();
        return true;
    }

    std::string_view name_;
    MemberScan& found_;
    detail::DepthLimit depth_;
    bool valueWanted_ = false;
};

}  // namespace

MemberScan scanMember(const char* text, std::size_t length, std::string_view name) {
    MemberScan found;
    if (text == nullptr || length > detail::kMaxReadLength) return found;

    alignas(detail::kReadAlignment) char stackCopy[kStackCopy];
    std::unique_ptr<char[]> heapCopy;
    char* buffer = stackCopy;
    const std::size_t needed = length + detail::kReadPadding;
    if (needed > sizeof stackCopy) {
        std::size_t room = needed + detail::kReadAlignment;
        heapCopy = std::make_unique_for_overwrite<char[]>(room);
        void* aligned = heapCopy.get();
        buffer = static_cast<char*>(std::align(detail::kReadAlignment, needed, aligned, room));
    }
    std::memcpy(buffer, text, length);
    std::memset(buffer + length, 0, detail::kReadPadding);

    MemberFinder finder(name, found);
    const detail::ReadOutcome outcome = detail::readInPlace(buffer, length, finder);
    // Requests may carry secrets: the copy goes only once it is wiped.
    ctk::wipeBytes(buffer, length);
    found.valid = outcome.ok();
    if (!found.valid) {
        found.count = 0;
        found.number.clear();
    }
    return found;
}

}  // namespace ctk::json
