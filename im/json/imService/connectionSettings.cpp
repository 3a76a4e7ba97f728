/*
 * Keeps the network mode, the TLS block and the cipher list behind one mutex and copies them into
 * connect requests. Setters replace or extend one setting at a time, while copyInto takes the lock
 * once for all three. Two setter calls are two separate locked steps, so a connect that runs
 * between them carries only the first change. The free functions at the end forward to the single
 * shared instance.
 */
#include "imService/connectionSettings.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "codec/fixedFieldText.h"
#include "immessage/Session.h"

ConnectionSettings::ConnectionSettings()
    : ciphers_(std::begin(kInitialCiphers), std::end(kInitialCiphers)) {}

int ConnectionSettings::setNetAccessMode(std::int32_t mode) {
    // Only the parameter is tested, so a refused mode returns without taking the lock.
    if (mode > 2) return 1;
    std::lock_guard<std::mutex> guard(lock_);
    netAccessMode_ = mode;
    return 0;
}

int ConnectionSettings::setTlsConfig(const ImTlsConfig& block) {
    std::lock_guard<std::mutex> guard(lock_);
    std::memcpy(&tls_, &block, sizeof tls_);
    return 0;
}

int ConnectionSettings::updateCipherList(const std::vector<std::int32_t>& list, bool add) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!add) {
        ciphers_ = list;
        return 1;
    }
    // The search covers values appended earlier in this loop, which also drops repeats within
    // list: stored 47, 53 plus list 60, 53, 60 gives 47, 53, 60.
    for (std::int32_t value : list) {
        if (std::find(ciphers_.begin(), ciphers_.end(), value) == ciphers_.end()) {
            ciphers_.push_back(value);
        }
    }
    return 1;
}

void ConnectionSettings::copyInto(immessage::ConnectArg& arg) const {
    std::lock_guard<std::mutex> guard(lock_);
    arg.netAccessMode_ = netAccessMode_;
    arg.connectOption_ = false;
    // Negative modes can be stored too; like mode 0 they skip the TLS members.
    if (netAccessMode_ == 1 || netAccessMode_ == 2) {
        arg.tlsVersion_ = tls_.tlsVersion;
        arg.tlsVerifyMode_ = tls_.tlsVerifyMode;
        arg.rootCertPath_ = fixedFieldText(tls_.rootCertPath);
        arg.clientCertPath_ = fixedFieldText(tls_.clientCertPath);
        arg.clientKeyPath_ = fixedFieldText(tls_.clientKeyPath);
        arg.clientPrivkeyPwd_ = fixedFieldText(tls_.clientPrivkeyPwd);
    }
    arg.cipherList_.assign(ciphers_.begin(), ciphers_.end());
}

std::int32_t ConnectionSettings::netAccessMode() const {
    std::lock_guard<std::mutex> guard(lock_);
    return netAccessMode_;
}

ImTlsConfig ConnectionSettings::tlsConfig() const {
    std::lock_guard<std::mutex> guard(lock_);
    return tls_;
}

std::vector<std::int32_t> ConnectionSettings::cipherList() const {
    std::lock_guard<std::mutex> guard(lock_);
    return ciphers_;
}

ConnectionSettings& connectionSettings() {
    // The language makes this first-use construction thread-safe, so host and worker thread may
    // both arrive first.
    static ConnectionSettings settings;
    return settings;
}

int setNetAccessMode(std::int32_t mode) {
    return connectionSettings().setNetAccessMode(mode);
}

int setTlsConfig(const ImTlsConfig& block) {
    return connectionSettings().setTlsConfig(block);
}

int updateCipherList(const std::vector<std::int32_t>& list, bool add) {
    return connectionSettings().updateCipherList(list, add);
}
