// Fatal libjpeg errors for the runner's JPEG reader and writer.
#pragma once

#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>

namespace zel {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back
// to the coder that set `back`, with the message kept.
struct JpegErrors {
	jpeg_error_mgr manager;
	std::jmp_buf back;
	char message[JMSG_LENGTH_MAX] = "";
};

inline void onJpegError(j_common_ptr info)
{
	auto *errors = reinterpret_cast<JpegErrors *>(info->err);
	info->err->format_message(info, errors->message);
	std::longjmp(errors->back, 1);
}

}  // namespace zel
