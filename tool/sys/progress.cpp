/*
 * Redraws one line on standard error in place, a carriage return taking each count back over the
 * last. start decides whether anything is shown, and advance returns at once unless it is, which
 * also keeps total_ above zero for the division. finish erases only what advance drew, so the
 * destructor's call does nothing after an explicit one.
 */
#include "tool/sys/progress.h"

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#if defined(_WIN32)
// _isatty says yes to every character device, NUL too: only a console has a mode.
bool isConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

bool standardErrorIsTerminal() { return isConsole(STD_ERROR_HANDLE); }

bool standardOutputIsTerminal() { return isConsole(STD_OUTPUT_HANDLE); }
#else
bool standardErrorIsTerminal() { return isatty(2) != 0; }

bool standardOutputIsTerminal() { return isatty(1) != 0; }
#endif

Progress::Progress(std::string label, bool quiet) : label_(std::move(label)), quiet_(quiet) {}

void Progress::start(int64_t total) {
  total_ = total;
  shown_ = !quiet_ && total > 0 && standardErrorIsTerminal();
  // No percentage is -1, so the first advance draws even at 0%.
  lastPercent_ = -1;
}

Progress::~Progress() { finish(); }

void Progress::advance(int64_t done) {
  if (!shown_) return;
  int percent = static_cast<int>(done * 100 / total_);
  // Of 1000 rows, 10 to 19 are all 1%, and only the first call among them draws.
  if (percent == lastPercent_ && done != total_) return;  // a redraw per percent is plenty
  lastPercent_ = percent;
  std::fprintf(stderr, "\r%s: rows %lld of %lld (%d%%)", label_.c_str(), static_cast<long long>(done),
               static_cast<long long>(total_), percent);
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::finish() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  drawn_ = false;
}
