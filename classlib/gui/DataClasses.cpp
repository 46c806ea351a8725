// The data components in the class registry, so form descriptions can create
// and set them.
#include "classlib/gui/FormReader.h"

namespace classlib::detail {

void RegisterDataComponents() {}

}  // namespace classlib::detail
