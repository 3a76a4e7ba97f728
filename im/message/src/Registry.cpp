// The one place that includes every message class.
#include "immessage/Registry.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "immessage/AllMessages.h"

namespace immessage {
namespace {

// Ids below this one are the server's own (see MessageTypes.h).
constexpr std::uint32_t kFirstOwnId = 1000;

// Visits a default-constructed sample only for its members' names and types; their values are not
// read. The rows keep the order in which visit presents the members.
template <class T>
std::vector<FieldDescription> describeFields() {
    std::vector<FieldDescription> fields;
    const T sample{};
    T::visit(sample, [&fields](const char* name, const auto& member) {
        using Member = std::remove_cvref_t<decltype(member)>;
        // The visitor sees each member as a const reference, so Member strips that to let typeName
        // be chosen by the plain type.
        fields.push_back({name, fields::typeName<Member>()});
    });
    return fields;
}

// Decided at compile time from the base class first, then the id. An ArgMessage with id 999 is
// Both, with id 1000 a Request; a class with none of the three bases is a ServerPush below 1000
// and Local from there up.
template <class T>
Direction directionOf() {
    if constexpr (std::is_base_of_v<AckMessage, T>) {
        return Direction::Acknowledgement;
    } else if constexpr (std::is_base_of_v<ArgMessage, T>) {
        return T::kType < kFirstOwnId ? Direction::Both : Direction::Request;
    } else if constexpr (std::is_base_of_v<ServerPushMessage, T>) {
        return Direction::ServerPush;
    } else {
        return T::kType < kFirstOwnId ? Direction::ServerPush : Direction::Local;
    }
}

// Leaves the pairing ids to buildMessages, which needs the whole list to work them out.
template <class T>
MessageDescription describeMessage() {
    MessageDescription description;
    description.type = T::kType;
    description.className = T::kTypeName;
    description.direction = directionOf<T>();
    description.carriesSecrets = T{}.carriesSecrets();
    description.fields = describeFields<T>();
    return description;
}

std::vector<MessageDescription> buildMessages() {
    std::vector<MessageDescription> messages = {
#define IM_DESCRIBE_MESSAGE(Class) describeMessage<Class>(),
        IM_ALL_MESSAGE_CLASSES(IM_DESCRIBE_MESSAGE)
#undef IM_DESCRIBE_MESSAGE
    };
    // The pairing below compares only neighbours, so it depends on this order: request 1100 and
    // acknowledgement 1101 must end up side by side.
    std::sort(messages.begin(), messages.end(),
              [](const auto& a, const auto& b) { return a.type < b.type; });
    // An acknowledgement's id is its request's id + 1.
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
        MessageDescription& request = messages[i];
        MessageDescription& ack = messages[i + 1];
        // Messages of direction Both are not paired here, even when the next id is an
        // acknowledgement.
        if (request.direction == Direction::Request &&
            ack.direction == Direction::Acknowledgement && ack.type == request.type + 1) {
            request.answeredBy = ack.type;
            ack.answers = request.type;
        }
    }
    // Requests whose outcome the server reports later in a push of its own.
    const std::pair<std::uint32_t, std::uint32_t> pushReplies[] = {
        {msgtype::Heartbeat, msgtype::HeartbeatReplyNotify},
        {msgtype::GetSysUrlArg, msgtype::SysUrlNotify},
        {msgtype::SendIMArg, msgtype::MessageSendAckNotify},
        {msgtype::WithdrawIMArg, msgtype::WithdrawIMResultNotify},
    };
    // Matches by id alone, whatever the direction. Only the request's entry is marked; the push's
    // own entry does not point back.
    for (auto& message : messages) {
        for (const auto& [request, push] : pushReplies) {
            if (message.type == request) message.repliedByPush = push;
        }
    }
    return messages;
}

}  // namespace

// Returns a default-constructed message owned by the caller, or null for an id outside the class
// list, so callers must check. Two listed classes with the same msgtype value would not compile,
// as their case labels would clash.
std::unique_ptr<BaseMessage> createMessage(std::uint32_t type) {
    switch (type) {
#define IM_CREATE_MESSAGE(Class) \
    case msgtype::Class:         \
        return std::make_unique<Class>();
        IM_ALL_MESSAGE_CLASSES(IM_CREATE_MESSAGE)
#undef IM_CREATE_MESSAGE
        default:
            return nullptr;
    }
}

// The name is the class name as spelled in the list, a literal that stays valid for the whole run.
// An unknown id gives an empty text, not null, so the result can be appended to a string directly.
const char* messageTypeName(std::uint32_t type) {
    switch (type) {
#define IM_NAME_MESSAGE(Class) \
    case msgtype::Class:       \
        return #Class;
        IM_ALL_MESSAGE_CLASSES(IM_NAME_MESSAGE)
#undef IM_NAME_MESSAGE
        default:
            return "";
    }
}

const char* directionName(Direction direction) {
    switch (direction) {
        case Direction::Request:
            return "client→server request";
        case Direction::Acknowledgement:
            return "server→client acknowledgement";
        case Direction::ServerPush:
            return "server→client push";
        case Direction::Both:
            return "client→server and server→client";
        case Direction::Local:
            return "local only (error report)";
    }
    // Reached only by a value that matches none of the enumerators above.
    return "";
}

// Built on the first call and kept until the program ends, so references into it stay valid. The
// language makes this first initialisation safe when several threads call at once.
const std::vector<MessageDescription>& allMessages() {
    static const std::vector<MessageDescription> messages = buildMessages();
    return messages;
}

// Records have no id to sort by and stay in the order of the class list.
const std::vector<RecordDescription>& allRecords() {
    static const std::vector<RecordDescription> records = {
#define IM_DESCRIBE_RECORD(Class) {Class::kTypeName, describeFields<Class>()},
        IM_ALL_RECORD_CLASSES(IM_DESCRIBE_RECORD)
#undef IM_DESCRIBE_RECORD
    };
    return records;
}

}  // namespace immessage
