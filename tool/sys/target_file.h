// A target written aside and put in place only once complete, so that failed
// or interrupted work never destroys an existing file. On Linux the file is
// written unnamed (O_TMPFILE) and linked into place at the end, so that even
// kill -9 leaves nothing behind; elsewhere, and on a file system without
// unnamed files, it has a temporary name beside the target, and the
// temporaries of this target that dead processes left are removed. The target
// is never the command's source, a symbolic link is written through to the
// file it names, a file the user may not write is not replaced, and a file
// written over keeps its mode, and its owner and group where the system allows.
#pragma once

#include <string>

class TargetFile {
 public:
  // `source` is the file the command reads, which the target must not be.
  TargetFile(std::string path, std::string source);
  ~TargetFile();  // removes the unfinished file unless committed
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Refuses a target that is the source, no regular file, or not the user's
  // to write, then creates the file to write, empty. A signal that ends the
  // tool removes a named one.
  bool create(std::string* error);
  // Where the writers write: "/proc/self/fd/N" for an unnamed file.
  const std::string& temporaryPath() const { return temporary_; }
  // Gives the file the mode, owner and group of the one it replaces (saying
  // on standard error when the owner cannot be kept) and puts it in place.
  bool commit(std::string* error);
  // `message` with the temporary path replaced by the target's own: what a
  // writer says of the file it wrote names the target, never the temporary.
  std::string inTargetTerms(const std::string& message) const;

 private:
  bool openUnnamed(std::string* error);
  bool openNamed(std::string* error);
  void keepOwner(int descriptor);
  bool place(std::string* error);

  std::string path_;      // as the user gave it
  std::string source_;
  std::string resolved_;  // the file that is written: `path_` with its symbolic links followed
  std::string temporary_;
  bool existed_ = false;  // the target was there: its mode, owner and group
  unsigned mode_ = 0;
  long owner_ = -1, group_ = -1;
  int unnamed_ = -1;      // the descriptor of the unnamed file, -1 for a named one
  bool created_ = false;
  bool committed_ = false;
};
