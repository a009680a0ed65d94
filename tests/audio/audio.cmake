# The runner's audio library over real files that ffmpeg generates in each test's own folder.
zel_add_test(zel_audio_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ZelAudioAnalyser_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelAudioDecode_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelAudioWrite_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelSoundBlocks_test.cc
	LIBS zelaudio PkgConfig::SNDFILE
	TIMEOUT 120
)
