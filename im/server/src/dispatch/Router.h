// Routes each decoded request to its handler by type id.
//
// Handlers are registered per message class; a request of a class with no
// handler is answered (when it expects an answer) with InvalidRequest. Only
// the types registered with Access::Open run before a login; any other
// request on a session that is not logged in is refused with NotLoggedIn.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "dispatch/RequestContext.h"
#include "immessage/BaseMessage.h"

namespace imserver {

enum class Access { Open, LoggedIn };

class Router {
  public:
    using Handler = std::function<void(RequestContext&, const immessage::BaseMessage&)>;

    template <class Request, class F>
    void on(F&& handler, Access access = Access::LoggedIn) {
        add(
            Request::kType,
            [handler = std::forward<F>(handler)](RequestContext& context,
                                                 const immessage::BaseMessage& message) {
                handler(context, static_cast<const Request&>(message));
            },
            access);
    }

    void add(std::uint32_t type, Handler handler, Access access);
    bool handles(std::uint32_t type) const { return routes_.count(type) != 0; }

    // Runs the handler of the message's type, or refuses the request.
    void dispatch(RequestContext& context, const immessage::BaseMessage& message) const;

  private:
    struct Route {
        Handler handler;
        Access access;
    };
    std::unordered_map<std::uint32_t, Route> routes_;
};

// A fresh acknowledgement of the class that answers requests of this type;
// null when the type is answered by none.
std::unique_ptr<immessage::AckMessage> makeAckFor(std::uint32_t requestType);

}  // namespace imserver
