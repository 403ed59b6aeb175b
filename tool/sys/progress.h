// Progress of long work on standard error, "rows done of total", shown only
// when standard error is a terminal and the user did not ask for quiet.
#pragma once

#include <cstdint>
#include <string>

class Progress {
 public:
  Progress(std::string label, bool quiet);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The rows to come; nothing is shown for none.
  void start(int64_t total);
  void advance(int64_t done);
  // Clears the line, so that what follows starts at the left margin.
  void finish();

 private:
  std::string label_;
  bool quiet_;
  int64_t total_ = 0;
  bool shown_ = false;
  int lastPercent_ = -1;
  bool drawn_ = false;
};

bool standardErrorIsTerminal();
bool standardOutputIsTerminal();
