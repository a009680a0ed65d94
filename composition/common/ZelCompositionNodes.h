// composition/common/ZelCompositionNodes.h: node classes as a description's nodes, for the
// classes more than one composition uses: their ports, initial values and how the class is
// called on them.
#pragma once

#include "composition/common/ZelComposition.h"

#include <string>

namespace zel::composition {

// Allow Changes on integers (zel.event.allowChanges2.ZelInteger): `value` (port 1) reaches
// `changedValue` (port 2) only when it differs from the last value let through. `integerType`
// is the composition's type index of ZelInteger.
Node allowChangesIntegerNode(const std::string &identifier, unsigned long integerType);

}  // namespace zel::composition
