// The words of a Windows error code, for messages: the C runtime's errno says
// nothing about a Windows call that failed.
#pragma once

#if defined(_WIN32)
#include <string>

std::string systemMessage(unsigned long code);
#endif
