/*
 * Finds the extension from the path's text alone, so the file need not exist.
 */
#include "tool/sys/extension.h"

std::string extensionOf(const std::string& path) {
  size_t nameStart = path.find_last_of("/\\");
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  size_t dot = path.find_last_of('.');
  // In "a.d/b" the dot at 1 comes before nameStart, 4, so the result is empty.
  if (dot == std::string::npos || dot < nameStart) return "";
  return path.substr(dot);
}

std::string lowerExtension(const std::string& path) { return lowerCase(extensionOf(path)); }

std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}
