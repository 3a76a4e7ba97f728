// The registry of message classes: creation by type id, names, and a
// description of every class and record for tests and documentation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "immessage/BaseMessage.h"

namespace immessage {

// A new default-constructed message of that type id; null for an unknown id.
std::unique_ptr<BaseMessage> createMessage(std::uint32_t type);

// The class name of that type id; "" for an unknown id.
const char* messageTypeName(std::uint32_t type);

// Who sends a message.
enum class Direction {
    Request,          // client to server
    Acknowledgement,  // server to client, answering a request
    ServerPush,       // server to client, on the server's own initiative
    Both,             // sent by the client and pushed by the server alike
    Local,            // made and used inside the library; never on the wire
};

const char* directionName(Direction direction);

struct FieldDescription {
    std::string jsonName;
    std::string typeName;  // as fields::typeName gives it
};

struct MessageDescription {
    std::uint32_t type = 0;
    const char* className = "";
    Direction direction = Direction::Request;
    bool carriesSecrets = false;
    // For a request: the type id of its acknowledgement; 0 when none.
    std::uint32_t answeredBy = 0;
    // For an acknowledgement: the type id of the request it answers.
    std::uint32_t answers = 0;
    // For a request the server answers with a push: the push's type id; 0 when none.
    std::uint32_t repliedByPush = 0;
    std::vector<FieldDescription> fields;  // JSON members, in order
};

struct RecordDescription {
    const char* className = "";
    std::vector<FieldDescription> fields;
};

// Every message class, by increasing type id.
const std::vector<MessageDescription>& allMessages();
// Every record, in declaration order of the headers.
const std::vector<RecordDescription>& allRecords();

}  // namespace immessage
