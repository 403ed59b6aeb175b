/*
 * Turns a result code into text for messages: the constant's name for a known failure, "0" for
 * success and hex for any other code.
 */
#include <cstdio>

#include "refhost/refhost.h"

namespace refhost {

std::string resultName(Result code) {
  switch (code) {
    case kOk: return "0";
    case kErrFailed: return "kErrFailed";
    case kErrOutOfMemory: return "kErrOutOfMemory";
    case kErrInUse: return "kErrInUse";
    case kErrNoInterface: return "kErrNoInterface";
    case kErrNoClass: return "kErrNoClass";
    case kErrStop: return "kErrStop";
    case kErrBadFormat: return "kErrBadFormat";
    case kErrCancelled: return "kErrCancelled";
    default: break;
  }
  char text[16];
  // The cast prints a negative code as its bit pattern, so -1 gives 0xFFFFFFFF; ten characters and
  // the terminator fit in text.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

}  // namespace refhost
