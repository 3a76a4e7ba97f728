// Text types of the toolkit: istr (a borrowed view), String (owning) and
// Bytes (an owning byte buffer that may hold zero bytes).
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace ctk {

// A borrowed text: pointer and length. Length -1 means "up to the zero byte".
class istr {
  public:
    istr() = default;
    istr(const char* text, long length = -1)
        : view_(text == nullptr ? std::string_view()
                                : std::string_view(text, length < 0 ? std::strlen(text)
                                                                    : std::size_t(length))) {}
    istr(const std::string& text) : view_(text) {}
    istr(std::string_view text) : view_(text) {}

    const char* data() const { return view_.data(); }
    std::size_t size() const { return view_.size(); }
    bool empty() const { return view_.empty(); }
    std::string_view view() const { return view_; }
    operator std::string_view() const { return view_; }

  private:
    std::string_view view_;
};

// An owning text; a std::string that converts to and from istr.
class String : public std::string {
  public:
    using std::string::string;
    String() = default;
    String(const std::string& text) : std::string(text) {}
    String(std::string&& text) : std::string(std::move(text)) {}
    String(istr text) : std::string(text.view()) {}
    operator istr() const { return istr(data(), long(size())); }
};

// An owning byte buffer; c_str() is zero-terminated after the last byte.
class Bytes {
  public:
    Bytes() = default;
    Bytes(const void* data, std::size_t size) : bytes_(static_cast<const char*>(data), size) {}
    explicit Bytes(std::string bytes) : bytes_(std::move(bytes)) {}

    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    const char* c_str() const { return bytes_.c_str(); }
    const unsigned char* data() const {
        return reinterpret_cast<const unsigned char*>(bytes_.data());
    }
    const std::string& str() const { return bytes_; }
    std::string& str() { return bytes_; }
    bool operator==(const Bytes&) const = default;

  private:
    std::string bytes_;
};

}  // namespace ctk
