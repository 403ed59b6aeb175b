// File-name extensions, compared without regard to case: "OUT.QDX" is a QDX target.
#pragma once

#include <string>

// The extension of the path's last name, dot included; empty when it has none.
std::string extensionOf(const std::string& path);
// The same in lower case.
std::string lowerExtension(const std::string& path);
// ASCII letters lowered, as extensions and format names are compared.
std::string lowerCase(std::string text);
