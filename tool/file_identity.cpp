/*
 * Tells whether two paths lead to the same file by the volume and file number that the system
 * reports, so that different spellings and links to one file compare as equal.
 */
#include "tool/file_identity.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

bool identifyFile(const std::string& path, FileIdentity* identity) {
#if defined(_WIN32)
  // No access asked: a file another program holds open still answers.
  HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information;
  bool known = GetFileInformationByHandle(handle, &information) != 0;
  // Closed before the result is tested, so the handle is not leaked on failure.
  CloseHandle(handle);
  if (!known) return false;
  identity->device = information.dwVolumeSerialNumber;
  // Widened before the shift: high 1 and low 2 give 4294967298.
  identity->file = uint64_t(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
  return true;
#else
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return false;
  identity->device = static_cast<uint64_t>(status.st_dev);
  identity->file = static_cast<uint64_t>(status.st_ino);
  return true;
#endif
}

bool sameFile(const std::string& a, const std::string& b) {
  FileIdentity first, second;
  // A path that cannot be looked up equals nothing, not even itself.
  return identifyFile(a, &first) && identifyFile(b, &second) && first.device == second.device &&
         first.file == second.file;
}
