// The members of one record as a record writer puts them into its unit.
//
// A record that starts on an empty unit names each member once, so members
// are appended without looking among those already there, under names that
// are literals (referenced, not copied), into a member array sized once for
// the record. A unit that already holds members (a caller adding a record's
// members to an object of its own) gets them found or added like operator[],
// so that a member already there is replaced, not repeated.
//
//   RecordMembers field(out, 5);
//   field["id"] << int64ToString(group.id_);
#pragma once

#include <cstddef>

#include "ctk/json.h"

class RecordMembers {
  public:
    // Up to capacity members are written; out becomes an object.
    RecordMembers(ctk::json::JsonUnit& out, std::size_t capacity)
        : out_(out), fresh_(out.size() == 0) {
        if (fresh_) out_.reserveMembers(capacity);
    }
    RecordMembers(const RecordMembers&) = delete;
    RecordMembers& operator=(const RecordMembers&) = delete;

    ctk::json::JsonUnit operator[](ctk::json::StaticKey name) {
        return fresh_ ? out_.appendMember(name) : out_[name.view()];
    }

  private:
    ctk::json::JsonUnit& out_;
    bool fresh_;
};
