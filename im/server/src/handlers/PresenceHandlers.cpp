// Typing notices, status publishing, detection and subscriptions.
#include <set>

#include "dispatch/Handlers.h"
#include "dispatch/Refusal.h"
#include "handlers/Presence.h"
#include "immessage/Notifications.h"
#include "immessage/Settings.h"

namespace imserver {

namespace {

using namespace immessage;

// Values of subscribeType_ in the request; with any other value the handler matches neither branch
// and does nothing.
constexpr std::int32_t kSubscribe = 1;
constexpr std::int32_t kUnsubscribe = 2;

UserStatusInfo statusOf(const SessionRegistry& sessions, const std::string& account) {
    Presence presence = sessions.presence(account);
    UserStatusInfo info;
    info.account_ = account;
    info.status_ = presence.status;
    info.desc_ = presence.desc;
    return info;
}

// One entry per name in the order given; a name listed twice is reported twice.
UserStatusListNotify statusList(const SessionRegistry& sessions,
                                const std::vector<std::string>& accounts) {
    UserStatusListNotify list;
    for (const std::string& account : accounts)
        list.statusList_.push_back(statusOf(sessions, account));
    return list;
}

}  // namespace

// Reads the status back from the registry, so callers must set the new presence first. The list is
// built once, before the loops, and every session of every watcher gets that same list.
void announcePresence(SessionRegistry& sessions, const std::string& account) {
    UserStatusListNotify list = statusList(sessions, {account});
    for (const std::string& watcher : sessions.watchersOf(account)) {
        for (const auto& session : sessions.sessionsOf(watcher)) pushToSession(*session, list);
    }
}

void registerPresenceHandlers(Router& router) {
    router.on<IMInputNotify>([](RequestContext& context, const IMInputNotify& arg) {
        // Dropped without an answer: a notice with no addressee, or one addressed to the typist.
        if (arg.account_.empty() || arg.account_ == context.account()) return;
        PeerInputNotify notice;
        notice.account_ = context.account();
        notice.type_ = arg.type_;
        context.pushTo(arg.account_, notice);
    });
    router.on<DetectUserStatus>([](RequestContext& context, const DetectUserStatus& arg) {
        // Counts the names as sent, duplicates included; a list exactly at the bound passes.
        if (arg.accountList_.size() > std::size_t(context.config.watchListNames)) {
            throw Refusal(ErrorCode::LimitReached, "more accounts than a watch list may hold");
        }
        context.push(statusList(context.sessions, arg.accountList_));
    });
    router.on<SubscribeStatus>([](RequestContext& context, const SubscribeStatus& arg) {
        if (arg.subscribeType_ == kSubscribe) {
            // All or nothing: a list that would take the watch list past
            // its bound subscribes none.
            std::set<std::string> added;
            // Collects only names not yet watched, each once, so that repeats don't use up room.
            // With a bound of 100 and 98 watched, B among them, the list A, A, B adds just A: 98 +
            // 1 = 99 passes, where counting the raw list would give 101.
            for (const std::string& account : arg.accountList_) {
                if (!context.sessions.watches(context.account(), account)) added.insert(account);
            }
            if (context.sessions.watchCount(context.account()) + added.size() >
                std::size_t(context.config.watchListNames)) {
                throw Refusal(ErrorCode::LimitReached, "the watch list is full");
            }
            for (const std::string& account : added) {
                context.sessions.subscribe(context.account(), account);
            }
            // A new subscriber starts from the current state.
            if (!arg.accountList_.empty())
                context.push(statusList(context.sessions, arg.accountList_));
        } else if (arg.subscribeType_ == kUnsubscribe) {
            // Needs no bound check, since the list can only shrink, and pushes nothing back.
            for (const std::string& account : arg.accountList_) {
                context.sessions.unsubscribe(context.account(), account);
            }
        }
    });
    router.on<ChangeUserStatus>([](RequestContext& context, const ChangeUserStatus& arg) {
        // Must come before announcePresence, which would otherwise send the old status.
        context.sessions.setPresence(context.account(), Presence{arg.status_, arg.desc_});
        announcePresence(context.sessions, context.account());
    });
}

}  // namespace imserver
