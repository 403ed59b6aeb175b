// A target written under a temporary name beside it and renamed over it only
// once complete, so that failed or interrupted work never destroys an
// existing file. The target is never the command's source, a symbolic link is
// written through to the file it names, and a file written over keeps its mode.
#pragma once

#include <string>

class TargetFile {
 public:
  // `source` is the file the command reads, which the target must not be.
  TargetFile(std::string path, std::string source);
  ~TargetFile();  // removes the temporary file unless committed
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Refuses a target that is the source or no regular file, then creates the
  // temporary file empty, which proves the folder writable. A signal that
  // ends the tool removes it.
  bool create(std::string* error);
  const std::string& temporaryPath() const { return temporary_; }
  // Gives the temporary file the mode of the file it replaces and renames it over.
  bool commit(std::string* error);

 private:
  std::string path_;      // as the user gave it
  std::string source_;
  std::string resolved_;  // the file that is written: `path_` with its symbolic links followed
  std::string temporary_;
  bool keepMode_ = false;
  unsigned mode_ = 0;
  bool created_ = false;
  bool committed_ = false;
};
