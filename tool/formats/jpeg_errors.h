// libjpeg's errors as the tool takes them: the message kept, and a jump back
// to the caller's setjmp instead of libjpeg's exit of the process.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

struct JpegErrors {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] inline void onJpegError(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  errors->base.format_message(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Hands libjpeg the manager; its message is empty until an error comes.
inline jpeg_error_mgr* attachJpegErrors(JpegErrors* errors) {
  jpeg_error_mgr* manager = jpeg_std_error(&errors->base);
  manager->error_exit = onJpegError;
  errors->message[0] = '\0';
  return manager;
}
