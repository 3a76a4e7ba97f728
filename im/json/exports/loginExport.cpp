// The direct login and the direct logout and kick-out: ImLogin, ImFreeAck,
// ImLogout, ImKickOut.
//
// ImLogin checks the host's texts, sends a LoginArg, waits for the LoginAck
// and copies it field by field into the host's ImLoginAckInfo. The password,
// ticket and token copies are wiped as soon as the request is sent (or as
// soon as a check refuses it). A successful login starts the heartbeat.
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/fixedFieldText.h"
#include "codec/secureClear.h"
#include "imService/engineState.h"
#include "imService/errorReport.h"
#include "imService/qalImCmd.h"
#include "immessage/Session.h"
#include "imservice/Service.h"
#include "notify/heartbeat.h"
#include "platform/safeString.h"
#include "qal_im_json.h"

namespace {

constexpr const char* kLoginLabel = "qal_im_login";
constexpr int kDefaultLoginWaitSeconds = 30;

enum AuthType : std::int32_t { kAuthPassword = 1, kAuthTicket = 3, kAuthToken = 4 };

// Wipes the secrets of a login request when it goes out of scope, or earlier
// through wipe(): right after the request was sent.
class LoginSecrets {
  public:
    explicit LoginSecrets(immessage::LoginArg& arg) : arg_(arg) {}
    ~LoginSecrets() { wipe(); }
    LoginSecrets(const LoginSecrets&) = delete;
    LoginSecrets& operator=(const LoginSecrets&) = delete;
    void wipe() {
        secureClear(arg_.password_);
        secureClear(arg_.ticket_);
        secureClear(arg_.token_);
    }

  private:
    immessage::LoginArg& arg_;
};

// The token's bytes up to the first zero byte; empty when the text does not
// decode. The decoded bytes pass through a zero-filled buffer that is wiped
// before it is released.
std::string decodeToken(const std::string& base64) {
    // Decoding never yields more bytes than the text has characters; the
    // extra byte keeps the result zero-terminated.
    std::vector<char> buffer(base64.size() + 1, '\0');
    std::int32_t length = 0;
    qal_im_base64_decode(base64.c_str(), buffer.data(), &length);
    std::string token(buffer.data(), strnlen(buffer.data(), buffer.size()));
    qal::memset_s(buffer.data(), buffer.size(), 0, buffer.size());
    return token;
}

// Fills arg from the host's structure in the order the checks run. Returns
// null when every check passed, else the check's message.
const char* fillLoginArg(const ImLoginParam& param, immessage::LoginArg& arg) {
    switch (param.authType) {
        case kAuthPassword:
            if (!fixedFieldHoldsText(param.account)) return "login account length invalidate";
            arg.account_ = fixedFieldText(param.account);
            if (!fixedFieldHoldsText(param.password)) return "login password length invalidate";
            arg.password_ = fixedFieldText(param.password);
            break;
        case kAuthToken:
            if (!fixedFieldHoldsText(param.account)) {
                return "login by token account length invalidate";
            }
            arg.account_ = fixedFieldText(param.account);
            arg.password_.clear();
            break;
        default:
            arg.account_.clear();
            arg.password_.clear();
            break;
    }
    if (!fixedFieldHoldsText(param.version)) return "version length invalidate";

    arg.version_ = fixedFieldText(param.version);
    arg.authType_ = param.authType;
    arg.loginTextA_ = fixedFieldText(param.loginTextA);
    arg.loginTextB_ = fixedFieldText(param.loginTextB);
    arg.loginValueA_ = param.loginValueA;
    arg.loginTextC_ = fixedFieldText(param.loginTextC);
    arg.loginSwitchA_ = param.loginSwitchA != 0;
    arg.loginSwitchB_ = param.loginSwitchB != 0;
    arg.loginSwitchC_ = param.loginSwitchC != 0;
    arg.loginTextE_ = fixedFieldText(param.loginTextE);

    if (param.authType == kAuthTicket) {
        if (!fixedFieldHoldsText(param.ticket)) {
            return "auth by third part ticket length invalidate";
        }
        arg.ticket_ = fixedFieldText(param.ticket);
    } else {
        arg.ticket_.clear();
    }

    if (param.authType == kAuthToken) {
        if (!fixedFieldHoldsText(param.token)) return "auth by token ,token length invalidate";
        std::string base64 = fixedFieldText(param.token);
        arg.token_ = decodeToken(base64);
        secureClear(base64);
    } else {
        arg.token_.clear();
    }

    arg.loginTextD_ = fixedFieldText(param.loginTextD);
    return nullptr;
}

// strcpy_s into a fixed field: a text that does not fit leaves it empty.
template <std::size_t N>
void copyText(char (&field)[N], const std::string& text) {
    qal::strcpy_s(field, N, text.c_str());
}

// The item array of the host's structure: count zeroed records filled in list
// order, or null for an empty list. Released by ImFreeAck.
void copyItems(const std::vector<immessage::LoginAckItem>& items, ImLoginAckInfo& info) {
    info.items = nullptr;
    info.itemCount = 0;
    if (items.empty()) return;
    auto* array = static_cast<ImLoginAckItem*>(std::calloc(items.size(), sizeof(ImLoginAckItem)));
    if (array == nullptr) return;
    for (std::size_t i = 0; i < items.size(); ++i) {
        array[i].itemValueA = items[i].valueA_;
        array[i].itemValueB = items[i].valueB_;
        array[i].itemValueC = items[i].valueC_;
    }
    info.items = array;
    info.itemCount = static_cast<std::uint32_t>(items.size());
}

void copyAck(const immessage::LoginAck& ack, ImLoginAckInfo& info) {
    info.result = ack.result_ ? 1 : 0;
    info.loginResult = ack.loginResult_;
    info.ackValueB = ack.ackValueB_;
    info.ackValueC = ack.ackValueC_;
    copyText(info.ackTextA, ack.ackTextA_);
    info.ackValueA = ack.ackValueA_;
    copyText(info.ackTextB, ack.ackTextB_);
    copyText(info.ackTextC, ack.ackTextC_);
    copyText(info.ackTextD, ack.ackTextD_);
    info.ackValueD = ack.ackValueD_;
    info.ackValueE = ack.ackValueE_;
    copyItems(ack.ackItems_, info);
    info.ackValueF = ack.ackValueF_;
    copyText(info.ackTextE, ack.ackTextE_);
    copyText(info.ackTextF, ack.ackTextF_);
}

// The error report of a refused or unanswered login: the message starts with
// the error code and login result; the flag marks a negative login result.
void reportRefusedLogin(immessage::LoginAck& ack) {
    char prefix[64];
    qal::sprintf_s(prefix, sizeof prefix, "errorCode_:%d, loginResult:%d ", ack.errorCode_,
                   ack.loginResult_);
    ack.errorText_ = prefix + ack.errorText_;
    char detail[16];
    qal::sprintf_s(detail, sizeof detail, "%d", ack.errorCode_);
    _notifyError(ack.errorSource_.c_str(), detail, ack.errorText_.c_str(),
                 ack.loginResult_ < 0 ? 1 : 0);
}

}  // namespace

QAL_IM_API int32_t ImLogin(const ImLoginParam* param, ImLoginAckInfo* ack) {
    // No use of the engine is held while the login waits: a shut-down may
    // come meanwhile (the news of the outcome then finds no engine).
    if (!EngineUse() || param == nullptr) return 1;

    immessage::LoginArg arg;
    LoginSecrets secrets(arg);
    immessage::LoginAck loginAck;
    loginAck.ackValueB_ = -1;

    if (const char* failure = fillLoginArg(*param, arg)) {
        _notifyError(kLoginLabel, nullptr, failure, 1);
        return 1;
    }

    const int waitSeconds = param->waitSeconds != 0 ? param->waitSeconds : kDefaultLoginWaitSeconds;
    const bool answered = imservice::SendAndWait(arg, loginAck, waitSeconds);
    secrets.wipe();

    if (ack != nullptr) copyAck(loginAck, *ack);
    const bool loggedIn = answered && loginAck.result_;
    if (EngineUse engine; engine) {
        if (loggedIn) {
            engine->connection().loggedIn(arg, loginAck, waitSeconds);
        } else {
            engine->connection().sessionEnded();
        }
    }
    secureClear(loginAck.ackTextE_);
    if (loggedIn) {
        startHeartbeat();
        return 0;
    }
    reportRefusedLogin(loginAck);
    return 1;
}

QAL_IM_API void ImFreeAck(ImLoginAckInfo* ack) {
    if (ack == nullptr) return;
    std::free(ack->items);
    ack->items = nullptr;
    ack->itemCount = 0;
}

QAL_IM_API void ImLogout(void) {
    EngineUse engine;
    if (!engine) return;
    engine->forceLogout();
    engine->sendLogout();
}

QAL_IM_API void ImKickOut(void) {
    EngineUse engine;
    if (!engine) return;
    engine->sendKickOut();
}
