// The text a record writer gives for one record: compact, members in the
// order the writer puts them.
//
//   EXPECT_EQ(written(user, encodeUserInfo), R"({"staff_id":1001,...})");
#pragma once

#include <string>

#include "ctk/json.h"

namespace recordtext {

template <class Record, class Writer>
std::string written(const Record& record, Writer write) {
    ctk::json::JsonUnit out;
    write(record, out);
    return out.toString(false, true, 0);
}

}  // namespace recordtext
