/*
 * Tests an input path by opening it as a PositionedFile, whose open supplies the error message.
 */
#include "tool/input_file.h"

#include "tool/positioned_file.h"

bool checkInputFile(const std::string& path, std::string* error) {
  PositionedFile file;
  return file.open(path, error);
}
