/*
 * Turns server and proxy names into dotted-quad text and runs the blocking connect exchange. The
 * server text goes through resolveServerAddress first, which asks the resolver only when the text
 * does not scan as an address; the filled argument then goes to connectExchange, which reduces the
 * acknowledgement to 0 or 1.
 */
#include "imService/connectExchange.h"

#include <cctype>
#include <climits>

#include "immessage/Session.h"
#include "imservice/Service.h"
#include "platform/dns.h"

namespace {

// One "%d" conversion: optional white space, an optional sign, at least one
// decimal digit. Values beyond the int range saturate, so they can never
// pass as an octet. Advances text past what was read.
bool scanDecimal(const char*& text, long long& value) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    long long magnitude = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        // Digits are dropped once the value exceeds INT_MAX, so the long long cannot overflow:
        // 99999999999 stops at 9999999999, still far above 255.
        if (magnitude <= INT_MAX) magnitude = magnitude * 10 + (*p - '0');
        ++p;
    }
    value = negative ? -magnitude : magnitude;
    text = p;
    return true;
}

}  // namespace

bool resolveToDottedQuad(const char* hostName, std::string& dottedQuad) {
    if (hostName == nullptr || *hostName == '\0') return false;
    // hostName may point into dottedQuad, as in the call from resolveServerAddress, so the result
    // is built apart and moved in only after the resolver is done with the name.
    std::string resolved;
    if (!qal::dns::resolveIPv4(hostName, resolved)) return false;
    dottedQuad = std::move(resolved);
    return true;
}

bool scansAsDottedQuad(const char* text) {
    if (text == nullptr) return false;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *text++ != '.') return false;
        long long octet = 0;
        if (!scanDecimal(text, octet) || octet < 0 || octet > 255) return false;
    }
    return true;
}

bool resolveServerAddress(std::string& server) {
    if (server.empty() || scansAsDottedQuad(server.c_str())) return true;
    return resolveToDottedQuad(server.c_str(), server);
}

int connectExchange(immessage::ConnectArg& arg, const ConnectionSettings& settings,
                    std::uint64_t* link) {
    settings.copyInto(arg);
    immessage::ConnectAck ack;
    imservice::SendAndWait(arg, ack, kConnectWaitSeconds);
    if (link != nullptr) *link = ack.link_;
    return ack.result_ ? 0 : 1;
}
