// Built instead of RedisBus.cpp where hiredis is missing (the 32-bit build):
// --bus is then refused with a clear error.
#include <stdexcept>

#include "imserver/bus/NodeBus.h"

namespace imserver {

std::unique_ptr<NodeBus> openRedisBus(const std::string&, const std::string&, BusListener&,
                                      std::function<void(std::function<void()>)>, std::size_t) {
    throw std::runtime_error("this imserver was built without the Redis bus (hiredis)");
}

}  // namespace imserver
