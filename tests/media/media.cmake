# The media library (runner/media/): video decoding, the deep output formats and ffmpeg's
# encoder arguments, over files the real ffmpeg makes and the real libraries read back.
pkg_check_modules(ZEL_TEST_OPENEXR IMPORTED_TARGET OpenEXR)
# libavutil for its switch to the plain C code, to check the frames do not depend on it.
pkg_check_modules(ZEL_TEST_AVUTIL IMPORTED_TARGET libavutil)
zel_add_test(zel_media_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ZelVideoReader_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelFrameEncoders_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelEncoderArguments_test.cc
	LIBS zelmedia PkgConfig::ZEL_TEST_OPENEXR PkgConfig::ZEL_TEST_AVUTIL PkgConfig::PNG
	TIMEOUT 240
)
