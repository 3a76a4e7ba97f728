// The JSON, cost, copy and comparison methods of every message class,
// derived from each class's member list.
#include "immessage/AllMessages.h"

namespace immessage {

IM_ALL_MESSAGE_CLASSES(IM_DEFINE_MESSAGE_METHODS)

}  // namespace immessage
