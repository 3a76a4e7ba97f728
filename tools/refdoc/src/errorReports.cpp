#include "errorReports.h"

namespace refdoc {
namespace {

const ServerCodeRow kServerCodes[] = {
    {1, "NotLoggedIn", "the request needs a logged-in session"},
    {2, "BadCredentials", "unknown account or wrong password/token"},
    {3, "UnsupportedAuthType", "login types other than 1 and 4"},
    {4, "NotFound", "the user, contact, group, message or file does not exist"},
    {5, "NotPermitted", "not a member, not the owner or a manager, not one's own"},
    {6, "InvalidRequest", "a member of the request is missing or out of range"},
    {7, "AlreadyExists", "already uploaded"},
    {8, "GroupFull", "the group has reached its capacity"},
    {9, "StoreFailure",
     "the database refused the change (it was rolled back), could not commit or sync the batch it "
     "was in, is out of reach, or its disk is full: nothing of the request was kept, send it "
     "again"},
    {10, "TooLarge", "the message, or the answer, would not fit in one frame"},
    {11, "InvalidText", "a text of the request is not valid UTF-8"},
    {12, "TooManyAttempts",
     "logins of this account or from this address wait after failures, or are locked out"},
    {13, "QuotaExceeded", "what the account stored (of every kind) reached its storage quota"},
    {14, "RateLimited", "the account sends chat messages faster than its rate allows"},
    {15, "Busy", "the server cannot take this now (the login hash queue is full); try again"},
    {16, "StoreReadOnly",
     "the server takes no changes until it is restarted: a sync of its SQLite log failed (reads "
     "are still answered)"},
    {17, "AccountDisabled",
     "an administrator disabled the account: a login with the right password (or token) is "
     "refused with \"the account is disabled\"; a wrong one still gets BadCredentials"},
    {18, "LimitReached", "a bound of the account is reached (the accounts it may watch)"},
};

}  // namespace

std::span<const ServerCodeRow> serverCodeRows() {
    return kServerCodes;
}

void writeErrorReports(std::ostringstream& out) {
    out << "The library makes an error report for a failure of its own and for a login the "
           "server refused or did not answer. Each is one notification, queued before the "
           "response of the request it concerns (a refused `ImLogin` queues it before the call "
           "returns):\n\n"
           "| Failure | \"source\" | \"detail\" | \"message\" | \"flag\" |\n"
           "|---|---|---|---|---|\n"
           "| a member of a request failed its check (the response has result 1 and the same "
           "text as \"reason\") | the command's label, e.g. \"qal_im_getuserinfo\" | \"\" | the "
           "check's text, e.g. \"account is null\" | true |\n"
           "| a request text that does not parse, or a handler that failed | \"cmd = 0x0A\" (the "
           "command code, upper-case hexadecimal), or the request text itself while no code was "
           "read | \"\" | the parser's message, or \"parse json error\" | true |\n"
           "| a request the forced logout answered could not be read | \"_makeRetMsgAndSend cmd "
           "= 0x0A\", or the request text | \"\" | as above | true |\n"
           "| `ImLogin` refused its own input (nothing was sent) | \"qal_im_login\" | \"\" | "
           "\"login account length invalidate\", \"login password length invalidate\", \"login "
           "by token account length invalidate\", \"version length invalidate\", \"auth by third "
           "part ticket length invalidate\" or \"auth by token ,token length invalidate\" | true "
           "|\n"
           "| the server refused the login | the server's name for itself: \"imserver\" | the "
           "server's error code in decimal, e.g. \"2\" | \"errorCode_:C, loginResult:R \" (C the "
           "code, R the login result) followed by the server's text | true when R is negative "
           "(imserver refuses with -1) |\n"
           "| the login was not answered (no connection, or no answer within `waitSeconds`) | "
           "\"\" | \"0\" | \"errorCode_:0, loginResult:0 \" | false |\n\n"
           "A request the server refused makes no error report: its response has result 1 (and "
           "the server's verdict inside \"param\" where the command writes one); with "
           "`ImSetResponseDetail(1)` the response also carries the server's \"error_code\" and, "
           "when the server gave a wait, \"retry_after\" in seconds.\n\n"
           "A request the server does not answer (the library answers it with result 0 once it "
           "is sent: `qal_im_sendsms`, `qal_im_setuserinfo`, `qal_im_subscribeuserstatus`, "
           "`qal_im_detectuserstatus`, `qal_im_client_performance_report`, the phone members "
           "of a discussion group) that imserver refuses all the same, and an answer of its "
           "that would not fit in one frame, come back as an `IM_E_EVENT_IM_GENERAL_NOTIFY` "
           "with \"title\" \"refused\", the server's code in \"code\" and a \"content\" "
           "naming the request, e.g. `{\"title\":\"refused\",\"code\":18,\"content\":"
           "\"SubscribeStatus refused: the watch list is full\"}`. A chat message the server "
           "refuses has the code in the \"result_code\" of its "
           "`IM_E_EVENT_IM_MSG_SENDACK_NOTIFY`.\n\n"
           "imserver refuses a login with these texts:\n\n"
           "| Code | Text | When |\n|---|---|---|\n"
           "| 2 | \"wrong account or password\" | unknown account, wrong password, wrong or "
           "replaced token |\n"
           "| 3 | \"unsupported login type\" | `authType` other than 1 and 4 |\n"
           "| 9, 16 | \"the server could not keep the login, try again later\" | the login "
           "could not be stored (9: the database refused it, is out of reach or its disk is "
           "full; 16: the server takes no changes until it is restarted); the connection is "
           "closed after this answer, whose \"retry_after\" is 1 |\n"
           "| 12 | \"too many failed logins, try again in N s\" | attempts of the account or the "
           "address wait after failed ones, or are locked out: N is the wait in seconds (also "
           "the acknowledgement's \"retry_after\"); any login before then is refused the same "
           "way, even with the right password |\n"
           "| 15 | \"the server is busy, try again later\" | the server's queue of logins to "
           "check is full (\"retry_after\" 1) |\n"
           "| 17 | \"the account is disabled\" | an administrator disabled the account (the "
           "password or token was right) |\n\n"
           "For example, a login while attempts wait another 9 s: `{\"source\":\"imserver\","
           "\"detail\":\"12\",\"message\":\"errorCode_:12, loginResult:-1 too many failed "
           "logins, try again in 9 s\",\"flag\":true}`.\n\n"
           "The server's error codes, in a refused login's \"detail\", in a response's "
           "\"error_code\" (with the response detail on) and in the result codes of "
           "notifications (0 is success):\n\n"
           "| Code | Name | Meaning |\n|---|---|---|\n";
    for (const ServerCodeRow& row : kServerCodes) {
        out << "| " << row.code << " | " << row.name << " | " << row.meaning << " |\n";
    }
    out << "\n";
}

void writeKickOutReasons(std::ostringstream& out) {
    out << "imserver ends a session with a kick-out for these \"reason\"s, \"desc\" saying "
           "which; the library reconnects after none of them:\n\n"
           "| \"reason\" | \"desc\" | When |\n|---|---|---|\n"
           "| 1 | \"the account logged in elsewhere\" | a login of the account with the same "
           "client type, on any node |\n"
           "| 1 | \"too many sessions of the account\" | a login beyond the sessions one account "
           "may have on a node ended this, its oldest one |\n"
           "| 2 | \"ended at the client's request\" | the host's own kick-out (`ImKickOut`, "
           "command 0x58) |\n"
           "| 3 | \"the account was disabled\", \"the password was reset\", \"the account was "
           "deleted\", \"ended by an administrator\" | an administrator's action |\n\n";
}

}  // namespace refdoc
