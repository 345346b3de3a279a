#pragma once

#include <string>

namespace vantrel {

// A random (version 4) UUID in its usual text form, upper-case hex.
std::string makeUuid();

}  // namespace vantrel
