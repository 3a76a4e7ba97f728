#include "immessage/Fields.h"

namespace immessage::fields::detail {

void makeEmptyObject(ctk::json::JsonUnit& out) {
    // The document model has no "become an object" operation of its own;
    // copying a parsed empty object into the unit gives one.
    const ctk::json::JsonInputStream empty("{}");
    out = empty.unit();
}

}  // namespace immessage::fields::detail
