// ImConnectToServer: the direct connect with plain structures.
//
// Names are resolved first (the proxy name always, even a dotted quad, and
// written back into the host's structure), then the given settings are
// stored — they stay in force for later connects even when this call fails
// afterwards — and finally the connect exchange runs with them.
#include <string>
#include <vector>

#include "codec/fixedFieldText.h"
#include "imService/connectExchange.h"
#include "imService/connectionSettings.h"
#include "imService/engineState.h"
#include "imService/qalImCmd.h"
#include "immessage/Session.h"
#include "platform/safeString.h"
#include "qal_im_json.h"

QAL_IM_API int32_t ImConnectToServer(const char* server_address, uint16_t server_port,
                                     int32_t net_access_mode, ImProxyConfig* proxy,
                                     const ImTlsConfig* tls, const int32_t* ciphers,
                                     int32_t cipher_count) {
    // No use of the engine is held while names resolve and the connect
    // waits: a shut-down may come meanwhile.
    if (!EngineUse()) return 1;

    // A missing proxy structure means no proxy.
    ImProxyConfig noProxy{};
    ImProxyConfig& proxyConfig = proxy != nullptr ? *proxy : noProxy;

    std::string proxyIp = fixedFieldText(proxyConfig.proxyIp);
    if (!proxyIp.empty()) {
        if (!resolveToDottedQuad(proxyIp.c_str(), proxyIp)) return 1;
        qal::sprintf_s(proxyConfig.proxyIp, sizeof proxyConfig.proxyIp, "%s", proxyIp.c_str());
    }

    std::string serverIp = server_address != nullptr ? server_address : "";
    // The resolved address serves this call only; the host's text stays.
    if (!resolveServerAddress(serverIp)) return 1;

    proxyConfig.proxyAuth = proxyConfig.proxyUsername[0] != '\0' ? 1 : 0;

    // A refused mode keeps the one stored before; the connect goes on.
    setNetAccessMode(net_access_mode);
    if (tls != nullptr) setTlsConfig(*tls);
    if (ciphers != nullptr && cipher_count > 0) {
        updateCipherList(std::vector<std::int32_t>(ciphers, ciphers + cipher_count), false);
    }

    if (server_address == nullptr) return 1;
    if (serverIp.size() > kMaxServerAddressLength) return 1;

    immessage::ConnectArg arg;
    arg.serverIp_ = serverIp;
    arg.serverPort_ = server_port;
    arg.proxyIp_ = fixedFieldText(proxyConfig.proxyIp);
    arg.proxyPort_ = proxyConfig.proxyPort;
    arg.proxyAuth_ = proxyConfig.proxyAuth != 0;
    arg.proxyUsername_ = fixedFieldText(proxyConfig.proxyUsername);
    arg.proxyPwd_ = fixedFieldText(proxyConfig.proxyPwd);
    std::uint64_t link = 0;
    const int result = connectExchange(arg, connectionSettings(), &link);
    if (EngineUse engine; engine) engine->connection().connectEnded(result, arg, link);
    return result;
}
