// Connect, login, logout, heartbeat, kick-out, the server's clock and the
// dispatch switch.
#include <openssl/rand.h>

#include <memory>

#include <optional>
#include "ctk/wipe.h"

#include "auth/LoginThrottle.h"
#include "auth/LoginTokens.h"
#include "dispatch/Handlers.h"
#include "dispatch/ServerHooks.h"
#include "handlers/Delivery.h"
#include "handlers/Presence.h"
#include "handlers/Records.h"
#include "immessage/Notifications.h"
#include "immessage/Session.h"
#include "imserver/PasswordHasher.h"
#include "imserver/ServerLog.h"
#include "imserver/TimeText.h"
#include "imserver/bus/NodeBus.h"
#include "log/LoginLine.h"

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
constexpr std::int32_t kKickReasonByAdministrator = 3;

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

// retryAfterSeconds: when the same login may be tried again (0: no wait).
void refuseLogin(RequestContext& context, const LoginArg& arg, ErrorCode error, const char* text,
                 std::int32_t retryAfterSeconds = 0) {
    logLogin(context.session, arg.account_, arg.authType_, arg.loginValueA_, error);
    LoginAck ack;
    ack.loginResult_ = kLoginRefused;
    ack.errorSource_ = "imserver";
    ack.errorText_ = text;
    ack.retryAfter_ = retryAfterSeconds;
    context.reply(ack, error);
}

// The token of the session's kind of client stops working when it is still
// the one this session was given (a later login replaced it otherwise).
void revokeToken(RequestContext& context, Session& session) {
    if (session.tokenHash.empty() || !session.loggedIn()) return;
    if (auto current = context.store.setting(session.account, kTokenSetting)) {
        LoginTokens tokens(*current);
        if (tokens.revoke(session.clientType, session.tokenHash)) {
            context.store.putSetting(session.account, kTokenSetting, tokens.stored());
        }
    }
    session.tokenHash.clear();
}

// The account's token for clientType is now the one hashed as tokenHash;
// the other kinds of client keep theirs.
void storeToken(RequestContext& context, const std::string& account, std::int32_t clientType,
                const std::string& tokenHash) {
    LoginTokens tokens(context.store.setting(account, kTokenSetting).value_or(""));
    tokens.replace(clientType, tokenHash);
    context.store.putSetting(account, kTokenSetting, tokens.stored());
}

void kick(SessionRegistry& sessions, ServerHooks& hooks, Session& other, std::int32_t reason,
          const std::string& desc) {
    logEvent(LogLevel::Info, "kick",
             {{"account", other.account},
              {"address", other.address},
              {"session", other.id},
              {"reason", reason},
              {"why", desc}});
    KickoutNotify notice;
    notice.reason_ = reason;
    notice.desc_ = desc;
    pushToSession(other, notice);
    sessions.unbind(other);
    hooks.endSession(other);
}

// What a login's hashing job needs and finds; shared between the core
// thread and the hash pool, each side touching it in turn.
struct LoginCheck {
    LoginArg arg;
    std::optional<UserRow> user;
    std::string stored;  // the password's or the client type's token's stored hash
    int iterations = kDefaultPbkdf2Iterations;
    bool accepted = false;
    std::string token;      // the new token, once accepted
    std::string tokenHash;  // its stored form
};

// On the hash pool: whether the login's password or token is right, and
// the new token. Unknown accounts, and accounts without a token, are
// checked against a stand-in hash of the same cost, so the time of the
// answer does not tell which accounts exist.
void verifyLogin(LoginCheck& check) {
    bool known = check.user.has_value();
    if (check.arg.authType_ == kAuthPassword) {
        static const std::string unknownAccountHash =
            hashPassword("unknown account", check.iterations);
        check.accepted =
            verifyPassword(check.arg.password_, known ? check.stored : unknownAccountHash) && known;
    } else {
        static const std::string noTokenHash = hashPassword("no token", kTokenHashIterations);
        bool present = known && !check.stored.empty() && !check.arg.token_.empty();
        check.accepted =
            verifyPassword(check.arg.token_, present ? check.stored : noTokenHash) && present;
    }
    // Compared: the plain texts are needed no more.
    ctk::wipeString(check.arg.password_);
    ctk::wipeString(check.arg.token_);
    if (!check.accepted) return;
    check.token = newToken();
    if (!check.token.empty()) check.tokenHash = hashPassword(check.token, kTokenHashIterations);
}

// Back on the core thread with the verdict.
void completeLogin(RequestContext& context, ServerHooks& hooks, const LoginCheck& check) {
    const LoginArg& arg = check.arg;
    if (!check.accepted) {
        refuseLogin(context, arg, ErrorCode::BadCredentials, "wrong account or password");
        return;
    }
    // Told only to whoever knows the password (or token). Read afresh: another
    // node may have disabled the account since its row was read here.
    if (context.store.userDisabledNow(arg.account_)) {
        refuseLogin(context, arg, ErrorCode::AccountDisabled, "the account is disabled");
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
            kick(context.sessions, hooks, *other, kKickReasonLoginElsewhere,
                 "the account logged in elsewhere");
        } else {
            devices.push_back(other);
        }
    }
    // At most sessionsPerAccount here: the oldest give way, so that a
    // device that vanished without logging out never keeps its owner out
    // (and whoever logs in knows the password or token anyway).
    while (!devices.empty() &&
           devices.size() + 1 > std::size_t(context.config.sessionsPerAccount)) {
        kick(context.sessions, hooks, *devices.front(), kKickReasonLoginElsewhere,
             "too many sessions of the account");
        devices.erase(devices.begin());
    }
    context.session.tokenHash = check.tokenHash;
    if (!check.tokenHash.empty()) {
        storeToken(context, arg.account_, arg.loginValueA_, check.tokenHash);
    }
    // The same on the other nodes: their session of this kind is ended,
    // the others hear of the new device.
    if (NodeBus* bus = context.sessions.bus()) bus->kick(arg.account_, arg.loginValueA_);
    if (context.session.loggedIn()) context.sessions.unbind(context.session);
    context.session.clientType = arg.loginValueA_;
    context.session.loginMs = nowMs();
    context.sessions.bind(context.session, arg.account_);
    for (const auto& device : devices) {
        pushToSession(*device, deviceNotice(arg.account_, arg.loginValueA_, kDeviceSignedIn));
    }
    context.pushToOtherNodes(arg.account_,
                             deviceNotice(arg.account_, arg.loginValueA_, kDeviceSignedIn));
    Presence presence = context.sessions.presence(arg.account_);
    if (presence.status == kStatusOffline) presence.status = kStatusOnline;
    context.sessions.setPresence(arg.account_, presence);

    LoginAck ack;
    ack.loginResult_ = kLoginAccepted;
    ack.ackTextA_ = check.user->account;
    ack.ackValueA_ = std::int32_t(check.user->staffId);
    ack.ackTextE_ = check.tokenHash.empty() ? std::string()
                                            : check.token;  // the token for a later login of type 4
    ack.ackValueD_ = nowMs();
    context.reply(ack, ErrorCode::None);
    logLogin(context.session, arg.account_, arg.authType_, arg.loginValueA_, ErrorCode::None);
    announcePresence(context.sessions, arg.account_);
    deliverPending(context);
}

// Reads what the login needs from the store, hashes on the pool, and
// finishes on the core thread.
void login(RequestContext& context, ServerHooks& hooks, LoginThrottle& throttle,
           const LoginArg& arg) {
    if (arg.authType_ != kAuthPassword && arg.authType_ != kAuthToken) {
        refuseLogin(context, arg, ErrorCode::UnsupportedAuthType, "unsupported login type");
        return;
    }
    const std::string address = context.session.address;
    if (std::int64_t waitMs = throttle.admit(arg.account_, address); waitMs > 0) {
        const auto waitSeconds = std::int32_t((waitMs + 999) / 1000);
        std::string text =
            "too many failed logins, try again in " + std::to_string(waitSeconds) + " s";
        refuseLogin(context, arg, ErrorCode::TooManyAttempts, text.c_str(), waitSeconds);
        return;
    }
    // Admitted: the attempt counts as failed until its hash says otherwise,
    // unless it is never checked.
    bool queued = false;
    try {
        auto check = std::make_shared<LoginCheck>();
        check->arg = arg;
        check->iterations = context.config.pbkdf2Iterations;
        check->user = context.store.userByAccount(arg.account_);
        // The same reads for an unknown account: one read fewer would answer it
        // sooner (a round trip on PostgreSQL) and tell that it does not exist.
        if (arg.authType_ == kAuthPassword) {
            check->stored = context.store.passwordHash(arg.account_);
        } else if (auto tokens = context.store.setting(arg.account_, kTokenSetting)) {
            check->stored = LoginTokens(*tokens).hashFor(arg.loginValueA_);
        }
        if (!check->user) check->stored.clear();
        // The verdict is counted on the hash thread, whether or not the
        // session is still there to hear it.
        queued = hooks.offload(
            context,
            [check, &throttle, address] {
                verifyLogin(*check);
                if (check->accepted) {
                    throttle.succeeded(check->arg.account_, address);
                } else {
                    throttle.failed(check->arg.account_, address);
                }
            },
            [&hooks, check](RequestContext& later) { completeLogin(later, hooks, *check); });
    } catch (...) {
        throttle.withdrawn(arg.account_, address);
        throw;
    }
    if (!queued) {
        throttle.withdrawn(arg.account_, address);
        refuseLogin(context, arg, ErrorCode::Busy, "the server is busy, try again later", 1);
    }
}

void logout(RequestContext& context) {
    std::string account = context.account();
    LogoutNotify notice;
    notice.reason_ = 0;
    notice.desc_ = "logged out";
    context.push(notice);
    revokeToken(context, context.session);
    context.sessions.unbind(context.session);
    for (const auto& device : context.sessions.sessionsOf(account)) {
        pushToSession(*device, deviceNotice(account, context.session.clientType, kDeviceSignedOut));
    }
    context.pushToOtherNodes(account,
                             deviceNotice(account, context.session.clientType, kDeviceSignedOut));
    context.sessions.endWatchListIfGone(account);
    if (!context.sessions.online(account)) {
        context.sessions.setPresence(account, Presence{});
        announcePresence(context.sessions, account);
    }
}

}  // namespace

void kickForLoginElsewhere(SessionRegistry& sessions, ServerHooks& hooks, Session& session) {
    kick(sessions, hooks, session, kKickReasonLoginElsewhere, "the account logged in elsewhere");
}

void revokeLoginToken(Store& store, const std::string& account) {
    store.putSetting(account, kTokenSetting, "");
}

int endSessionsByAdministrator(SessionRegistry& sessions, ServerHooks& hooks,
                               const std::string& account, const std::string& why) {
    std::vector<std::shared_ptr<Session>> here = sessions.sessionsOf(account);
    for (const auto& session : here)
        kick(sessions, hooks, *session, kKickReasonByAdministrator, why);
    if (!here.empty() && !sessions.online(account)) {
        sessions.setPresence(account, Presence{});
        announcePresence(sessions, account);
    }
    return int(here.size());
}

void registerSessionHandlers(Router& router, ServerHooks& hooks, LoginThrottle& throttle) {
    // Transport and TLS are settled before the first frame; the exchange
    // confirms the connection is usable.
    router.on<ConnectArg>(
        [](RequestContext& context, const ConnectArg&) {
            ConnectAck ack;
            context.reply(ack, ErrorCode::None);
        },
        Access::Open);
    router.on<LoginArg>(
        [&hooks, &throttle](RequestContext& context, const LoginArg& arg) {
            login(context, hooks, throttle, arg);
        },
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
        revokeToken(context, context.session);
        kick(context.sessions, hooks, context.session, kKickReasonByOwnRequest,
             "ended at the client's request");
        context.sessions.endWatchListIfGone(account);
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
