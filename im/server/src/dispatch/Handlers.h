// The request handlers, one registration function per subject.
#pragma once

#include <string>

#include "dispatch/Router.h"

namespace imserver {

class ServerHooks;
class Store;
class SendLimits;
class LoginThrottle;
class SessionRegistry;
struct Session;

// Ends session because its account logged in with the same kind of client
// on another node (as a login here ends an older one).
void kickForLoginElsewhere(SessionRegistry& sessions, ServerHooks& hooks, Session& session);
// Ends every session of account here with the kick-out of an administrator's
// action (why says which); the account is offline here afterwards. The
// number of sessions ended.
int endSessionsByAdministrator(SessionRegistry& sessions, ServerHooks& hooks,
                               const std::string& account, const std::string& why);
// The account's login tokens, of every kind of client, stop working (a
// password reset).
void revokeLoginToken(Store& store, const std::string& account);

void registerSessionHandlers(Router& router, ServerHooks& hooks, LoginThrottle& throttle);
void registerPresenceHandlers(Router& router);
void registerSettingsHandlers(Router& router);
void registerProfileHandlers(Router& router);
void registerContactHandlers(Router& router);
void registerDirectoryHandlers(Router& router);
void registerChatHandlers(Router& router, SendLimits& limits);
void registerHistoryHandlers(Router& router);
void registerConversationHandlers(Router& router);
void registerFixedGroupHandlers(Router& router);
void registerDiscussionGroupHandlers(Router& router);
void registerGroupFileHandlers(Router& router);

}  // namespace imserver
