// Connect, login, logout, heartbeat, kick-out, the server's clock and the
// dispatch switch.
#include <openssl/rand.h>

#include "dispatch/Handlers.h"
#include "dispatch/ServerHooks.h"
#include "handlers/Delivery.h"
#include "handlers/Presence.h"
#include "handlers/Records.h"
#include "immessage/Notifications.h"
#include "immessage/Session.h"
#include "imserver/PasswordHasher.h"
#include "imserver/TimeText.h"

namespace imserver {

namespace {

using namespace immessage;

constexpr std::int32_t kAuthPassword = 1;
constexpr std::int32_t kAuthToken = 4;
// Login tokens are random and long, so a cheap hash protects them enough.
constexpr int kTokenHashIterations = 1000;
constexpr const char* kTokenSetting = "login_token_hash";
constexpr std::int32_t kKickReasonLoginElsewhere = 1;
constexpr std::int32_t kKickReasonByOwnRequest = 2;

std::string newToken() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 0x0f];
    }
    return token;
}

constexpr std::int32_t kDeviceSignedIn = 1;
constexpr std::int32_t kDeviceSignedOut = 2;

MultiDeviceNotify deviceNotice(const std::string& account, std::int32_t clientType,
                               std::int32_t op) {
    MultiDeviceNotify notice;
    notice.account_ = account;
    notice.deviceType_ = clientType;
    notice.opType_ = op;
    notice.status_ = op == kDeviceSignedIn ? 1 : 0;
    notice.desc_ =
        op == kDeviceSignedIn ? "signed in on another device" : "signed out on another device";
    return notice;
}

void refuseLogin(RequestContext& context, ErrorCode error, const char* text) {
    LoginAck ack;
    ack.loginResult_ = kLoginRefused;
    ack.errorSource_ = "imserver";
    ack.errorText_ = text;
    context.reply(ack, error);
}

void kick(RequestContext& context, ServerHooks& hooks, Session& other, std::int32_t reason,
          const char* desc) {
    KickoutNotify notice;
    notice.reason_ = reason;
    notice.desc_ = desc;
    pushToSession(other, notice);
    context.sessions.unbind(other);
    hooks.endSession(other);
}

void login(RequestContext& context, ServerHooks& hooks, const LoginArg& arg) {
    if (arg.authType_ != kAuthPassword && arg.authType_ != kAuthToken) {
        refuseLogin(context, ErrorCode::UnsupportedAuthType, "unsupported login type");
        return;
    }
    auto user = context.store.userByAccount(arg.account_);
    bool accepted = false;
    if (arg.authType_ == kAuthPassword) {
        // An unknown account costs the same hash as a known one, so the time
        // of the answer does not tell which accounts exist.
        static const std::string unknownAccountHash =
            hashPassword("unknown account", context.config.pbkdf2Iterations);
        std::string stored = user ? context.store.passwordHash(arg.account_) : unknownAccountHash;
        accepted = verifyPassword(arg.password_, stored) && user.has_value();
    } else if (user && arg.authType_ == kAuthToken) {
        auto tokenHash = context.store.setting(arg.account_, kTokenSetting);
        accepted = tokenHash && !arg.token_.empty() && verifyPassword(arg.token_, *tokenHash);
    }
    if (!accepted) {
        refuseLogin(context, ErrorCode::BadCredentials, "wrong account or password");
        return;
    }
    // A session that was logged in as someone else gives that login up.
    if (context.session.loggedIn() && context.account() != arg.account_) {
        std::string previous = context.account();
        context.sessions.unbind(context.session);
        if (!context.sessions.online(previous)) announcePresence(context.sessions, previous);
    }
    // One session per account and client type: an older one is told and
    // closed; sessions of other client types hear of the new device.
    std::vector<std::shared_ptr<Session>> devices;
    for (const auto& other : context.sessions.sessionsOf(arg.account_)) {
        if (other.get() == &context.session) continue;
        if (other->clientType == arg.loginValueA_) {
            kick(context, hooks, *other, kKickReasonLoginElsewhere,
                 "the account logged in elsewhere");
        } else {
            devices.push_back(other);
        }
    }
    std::string token = newToken();
    if (!token.empty()) {
        context.store.putSetting(arg.account_, kTokenSetting,
                                 hashPassword(token, kTokenHashIterations));
    }
    context.sessions.bind(context.session, arg.account_);
    context.session.clientType = arg.loginValueA_;
    for (const auto& device : devices) {
        pushToSession(*device, deviceNotice(arg.account_, arg.loginValueA_, kDeviceSignedIn));
    }
    Presence presence = context.sessions.presence(arg.account_);
    if (presence.status == kStatusOffline) presence.status = kStatusOnline;
    context.sessions.setPresence(arg.account_, presence);

    LoginAck ack;
    ack.loginResult_ = kLoginAccepted;
    ack.ackTextA_ = user->account;
    ack.ackValueA_ = std::int32_t(user->staffId);
    ack.ackTextE_ = token;  // the token for a later login of type 4
    ack.ackValueD_ = nowMs();
    context.reply(ack, ErrorCode::None);
    announcePresence(context.sessions, arg.account_);
    deliverPending(context);
}

void logout(RequestContext& context) {
    std::string account = context.account();
    LogoutNotify notice;
    notice.reason_ = 0;
    notice.desc_ = "logged out";
    context.push(notice);
    context.sessions.unbind(context.session);
    for (const auto& device : context.sessions.sessionsOf(account)) {
        pushToSession(*device, deviceNotice(account, context.session.clientType, kDeviceSignedOut));
    }
    if (!context.sessions.online(account)) {
        context.sessions.setPresence(account, Presence{});
        announcePresence(context.sessions, account);
    }
}

}  // namespace

void registerSessionHandlers(Router& router, ServerHooks& hooks) {
    // Transport and TLS are settled before the first frame; the exchange
    // confirms the connection is usable.
    router.on<ConnectArg>(
        [](RequestContext& context, const ConnectArg&) {
            ConnectAck ack;
            context.reply(ack, ErrorCode::None);
        },
        Access::Open);
    router.on<LoginArg>(
        [&hooks](RequestContext& context, const LoginArg& arg) { login(context, hooks, arg); },
        Access::Open);
    router.on<LogoutArg>([](RequestContext& context, const LogoutArg&) { logout(context); });
    router.on<Heartbeat>(
        [](RequestContext& context, const Heartbeat&) {
            HeartbeatReplyNotify reply;
            reply.utcTime_ = nowMs();
            context.push(reply);
        },
        Access::Open);
    // A client's kick-out ends its own session: the server confirms with the
    // kick-out notice and closes the connection.
    router.on<KickoutNotify>([&hooks](RequestContext& context, const KickoutNotify&) {
        std::string account = context.account();
        kick(context, hooks, context.session, kKickReasonByOwnRequest,
             "ended at the client's request");
        if (!context.sessions.online(account)) {
            context.sessions.setPresence(account, Presence{});
            announcePresence(context.sessions, account);
        }
    });
    router.on<GetCurrentUtcTimeArg>(
        [](RequestContext& context, const GetCurrentUtcTimeArg&) {
            GetCurrentUtcTimeAck ack;
            ack.utcTime_ = nowMs();
            context.reply(ack, ErrorCode::None);
        },
        Access::Open);
    router.on<DispatchMessageNotify>(
        [](RequestContext& context, const DispatchMessageNotify& arg) {
            context.session.dispatchOwnMessages = arg.isDispatch_;
        },
        Access::Open);
}

}  // namespace imserver
