// A target written under a temporary name beside it and renamed over it only
// once complete, so that failed work never destroys an existing file.
#pragma once

#include <string>

class TargetFile {
 public:
  explicit TargetFile(std::string path);
  ~TargetFile();  // removes the temporary file unless committed
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Creates the temporary file empty, which proves the folder writable.
  bool create(std::string* error);
  const std::string& temporaryPath() const { return temporary_; }
  // Renames the temporary file over the target.
  bool commit(std::string* error);

 private:
  std::string path_;
  std::string temporary_;
  bool created_ = false;
  bool committed_ = false;
};
