// Conversions between the stored rows and the message library's records.
// Records are stored as their JSON text, so a record read back is exactly
// the record written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ctk/json.h"
#include "immessage/ChatRecords.h"
#include "immessage/Fields.h"
#include "immessage/GroupRecords.h"
#include "immessage/PersonRecords.h"
#include "imserver/store/Store.h"

namespace imserver {

template <class Record>
std::string recordText(const Record& record) {
    ctk::json::JsonUnit out;
    immessage::fields::writeObject(record, out);
    return out.toString(false, true, 0);
}

// The record of a stored JSON text; a default record when the text is empty
// or damaged.
template <class Record>
Record recordFrom(const std::string& text) {
    Record record;
    if (text.empty()) return record;
    try {
        ctk::json::JsonInputStream input(text.c_str(), text.size());
        immessage::fields::readObject(record, input.unit());
    } catch (const ctk::json::Exception&) {
        return Record{};
    }
    return record;
}

inline immessage::UserInfo userInfoOf(const UserRow& row) {
    return recordFrom<immessage::UserInfo>(row.record);
}

// The user record of account, or a record holding only the account when the
// account is unknown (a departed user still shows in old data).
immessage::UserInfo userInfoOrStub(Store& store, const std::string& account);
std::string displayName(Store& store, const std::string& account);

std::string groupIdText(std::int64_t id);
// The id of a group id text; 0 when it is not a positive decimal number.
std::int64_t groupIdFrom(const std::string& text);

// The group as a client sees it. viewer's own message prompt policy, when
// set, is reported as the group's message policy.
immessage::GroupInfo groupInfoOf(Store& store, const GroupRow& group, const std::string& viewer);

}  // namespace imserver
