// Writing a long list of records straight as the compact text of a JSON
// array, for lists too long to build value by value: no node is made per
// member, and the text is kept in the unit's document in pieces of about
// 64 KiB. Serialising the unit copies that text as it stands.
//
//   JsonRecordStream stream(param["user_list"]);
//   for (const User& user : users) {
//       stream.beginRecord();
//       stream["id"] << user.id;
//       stream["name"] << user.name;
//       stream.endRecord();
//   }
//   stream.finish();
//
// Values are written as JsonUnit's operator<< stores them and as the
// serialiser writes them, so the text is the one a unit built member by
// member would give. Afterwards the unit reads like any array: reading or
// changing its elements first turns the text into element nodes.
//
// The unit becomes an empty array when the stream is made and holds the
// records once finish() is called; a stream left without finish() (a writer
// that threw) leaves the empty array. Until then nothing else may change the
// unit. Each record names each member once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ctk/json.h"
#include "ctk/string.h"

namespace ctk::json {

namespace detail {
struct TextChunk;
}

class JsonRecordStream {
  public:
    // out must be writable (else Exception).
    explicit JsonRecordStream(JsonUnit out);
    JsonRecordStream(const JsonRecordStream&) = delete;
    JsonRecordStream& operator=(const JsonRecordStream&) = delete;

    void beginRecord();
    void endRecord();
    // Starts the record's member name; its value follows with operator<<.
    JsonRecordStream& operator[](StaticKey name);

    JsonRecordStream& operator<<(bool value);
    JsonRecordStream& operator<<(char value);  // written as the number of its code
    JsonRecordStream& operator<<(signed char value);
    JsonRecordStream& operator<<(unsigned char value);
    JsonRecordStream& operator<<(short value);
    JsonRecordStream& operator<<(unsigned short value);
    JsonRecordStream& operator<<(int value);
    JsonRecordStream& operator<<(unsigned value);
    JsonRecordStream& operator<<(long value);
    JsonRecordStream& operator<<(unsigned long value);
    JsonRecordStream& operator<<(long long value);
    JsonRecordStream& operator<<(unsigned long long value);
    JsonRecordStream& operator<<(const String& value);
    JsonRecordStream& operator<<(const char* value);
    JsonRecordStream& operator<<(const std::string& value);
    JsonRecordStream& operator<<(std::string_view value);

    // Hands the records written to the unit (an empty list leaves an empty
    // array); nothing may be written afterwards.
    void finish();

  private:
    char* room(std::size_t size);
    void put(char c);
    void string(std::string_view text);
    template <class T>
    JsonRecordStream& integer(T value);

    JsonUnit out_;
    detail::TextChunk* first_ = nullptr;
    detail::TextChunk* last_ = nullptr;
    char* cur_ = nullptr;
    char* end_ = nullptr;
    std::size_t records_ = 0;
    bool firstMember_ = true;
};

}  // namespace ctk::json
