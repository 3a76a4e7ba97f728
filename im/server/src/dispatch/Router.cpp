/*
 * Looks up a message's type in routes_, compares the route's access with the session's login, and
 * either calls the handler or refuses. A refusal has to be of the class that answers the request,
 * so dispatch lets makeAckFor build one from the message descriptions; a type that nothing answers
 * is refused silently.
 */
#include "dispatch/Router.h"

#include "immessage/Registry.h"

namespace imserver {

std::unique_ptr<immessage::AckMessage> makeAckFor(std::uint32_t requestType) {
    for (const immessage::MessageDescription& description : immessage::allMessages()) {
        if (description.type != requestType || description.answeredBy == 0) continue;
        std::unique_ptr<immessage::BaseMessage> ack =
            immessage::createMessage(description.answeredBy);
        if (auto* typed = dynamic_cast<immessage::AckMessage*>(ack.get())) {
            // Ownership passes on only after the cast succeeded; when it fails, ack still frees
            // the message.
            ack.release();
            return std::unique_ptr<immessage::AckMessage>(typed);
        }
    }
    return nullptr;
}

void Router::add(std::uint32_t type, Handler handler, Access access) {
    // A second registration for a type replaces the first.
    routes_[type] = Route{std::move(handler), access};
}

void Router::dispatch(RequestContext& context, const immessage::BaseMessage& message) const {
    auto it = routes_.find(message.type());
    ErrorCode refusal = ErrorCode::None;
    if (it == routes_.end()) {
        refusal = ErrorCode::InvalidRequest;
    } else if (it->second.access == Access::LoggedIn && !context.session.loggedIn()) {
        refusal = ErrorCode::NotLoggedIn;
    }
    if (refusal == ErrorCode::None) {
        it->second.handler(context, message);
        return;
    }
    if (auto ack = makeAckFor(message.type())) context.reply(*ack, refusal);
}

}  // namespace imserver
