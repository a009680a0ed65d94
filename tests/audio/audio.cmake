# The runner's audio library over real files that ffmpeg generates in each test's own folder.
zel_add_test(zel_audio_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ZelAudioAnalyser_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelAudioDecode_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelAudioWrite_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelSoundBlocks_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelSoundTrack_test.cc
	LIBS zelaudio PkgConfig::SNDFILE
	TIMEOUT 120
)

# The analyser against the browser's (headless Chromium's OfflineAudioContext).
add_executable(zel_audio_texture ${CMAKE_CURRENT_LIST_DIR}/zel_audio_texture.cc)
target_link_libraries(zel_audio_texture PRIVATE zelaudio)
if(ZEL_NODE)
	add_test(NAME zel_audio_analyser_oracle COMMAND ${ZEL_NODE} ${CMAKE_CURRENT_LIST_DIR}/analyser.oracle.test.js)
	set_tests_properties(zel_audio_analyser_oracle PROPERTIES
		ENVIRONMENT "ZEL_AUDIO_TEXTURE=$<TARGET_FILE:zel_audio_texture>;ZELRUN=$<TARGET_FILE:zelrun>;NODE_PATH=${CMAKE_BINARY_DIR}/browser-test/node_modules"
		LABELS e2e TIMEOUT 240 SKIP_RETURN_CODE 77)
else()
	add_test(NAME zel_audio_analyser_oracle COMMAND sh -c "echo 'SKIPPED: needs node (the Debian package nodejs)'; exit 77")
	set_tests_properties(zel_audio_analyser_oracle PROPERTIES SKIP_RETURN_CODE 77)
endif()

# A Sound pass block drawn by the browser's WebGL2 the site's way, decoded by the library.
add_executable(zel_sound_block ${CMAKE_CURRENT_LIST_DIR}/zel_sound_block.cc)
target_link_libraries(zel_sound_block PRIVATE zelaudio)
if(ZEL_NODE)
	add_test(NAME zel_audio_sound_oracle COMMAND ${ZEL_NODE} ${CMAKE_CURRENT_LIST_DIR}/sound.oracle.test.js)
	set_tests_properties(zel_audio_sound_oracle PROPERTIES
		ENVIRONMENT "ZEL_SOUND_BLOCK=$<TARGET_FILE:zel_sound_block>;ZELRUN=$<TARGET_FILE:zelrun>;NODE_PATH=${CMAKE_BINARY_DIR}/browser-test/node_modules"
		LABELS e2e TIMEOUT 240 SKIP_RETURN_CODE 77)
else()
	add_test(NAME zel_audio_sound_oracle COMMAND sh -c "echo 'SKIPPED: needs node (the Debian package nodejs)'; exit 77")
	set_tests_properties(zel_audio_sound_oracle PROPERTIES SKIP_RETURN_CODE 77)
endif()
