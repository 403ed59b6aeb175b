/*
 * Compares files by the pair of numbers the system keeps for each, not by the text of their paths.
 * sameFile asks for the two identities in turn, the source's from identifyStandardInput when it is
 * "-", and compares them only when both lookups succeeded. Each platform has one helper that turns
 * the system's answer into a FileIdentity, shared by the path and standard input lookups.
 */
#include "tool/sys/file_identity.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

#if defined(_WIN32)
bool identifyHandle(HANDLE handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) return false;
  identity->device = information.dwVolumeSerialNumber;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined: high 1 and low 2
  // give 0x100000002.
  identity->file = uint64_t(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
  return true;
}
#else
void identifyStatus(const struct stat& status, FileIdentity* identity) {
  identity->device = static_cast<uint64_t>(status.st_dev);
  identity->file = static_cast<uint64_t>(status.st_ino);
}
#endif

bool identifyStandardInput(FileIdentity* identity) {
#if defined(_WIN32)
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  return input != nullptr && input != INVALID_HANDLE_VALUE && identifyHandle(input, identity);
#else
  struct stat status;
  if (fstat(0, &status) != 0) return false;
  identifyStatus(status, identity);
  return true;
#endif
}

}  // namespace

bool identifyFile(const std::string& path, FileIdentity* identity) {
#if defined(_WIN32)
  // No access asked: a file another program holds open still answers.
  HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool known = identifyHandle(handle, identity);
  CloseHandle(handle);
  return known;
#else
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return false;
  identifyStatus(status, identity);
  return true;
#endif
}

bool sameFile(const std::string& path, const std::string& source) {
  FileIdentity written, read;
  bool known = identifyFile(path, &written) &&
               (source == "-" ? identifyStandardInput(&read) : identifyFile(source, &read));
  // Both numbers must match, as a file number is unique only within its device.
  return known && written.device == read.device && written.file == read.file;
}
