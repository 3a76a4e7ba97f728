#include "imservice/NetworkBackend.h"

#include "DeliveryQueue.h"

namespace imservice {

class NetworkBackend::Impl {
  public:
    DeliveryQueue delivery;
};

NetworkBackend::NetworkBackend() : impl_(std::make_unique<Impl>()) {}
NetworkBackend::~NetworkBackend() = default;
bool NetworkBackend::startup() {
    return false;
}
void NetworkBackend::shutdown() {}
void NetworkBackend::setReceiver(MessageCallback* receiver) {
    impl_->delivery.setReceiver(receiver);
}
bool NetworkBackend::send(const immessage::BaseMessage&) {
    return false;
}
bool NetworkBackend::sendAndWait(const immessage::BaseMessage&, immessage::AckMessage&, int) {
    return false;
}
void NetworkBackend::waitIdle() {
    impl_->delivery.waitIdle();
}
bool NetworkBackend::connected() const {
    return false;
}

}  // namespace imservice
