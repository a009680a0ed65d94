# The runner side: libzelrunner and the zelrun command.

# A small composition process that speaks the protocol and can misbehave on request, so
# the runner's paths (and its failures) are tested without waiting for the real one.
add_executable(zel_runner_scripted_composition ${CMAKE_CURRENT_LIST_DIR}/ScriptedComposition.cc
	${CMAKE_CURRENT_LIST_DIR}/LibzmqTsanSuppressions.cc)
target_link_libraries(zel_runner_scripted_composition PRIVATE zelrunner)

set(ZEL_RUNNER_TEST_DEFINITIONS
	ZEL_SCRIPTED_COMPOSITION="$<TARGET_FILE:zel_runner_scripted_composition>"
	ZELRUN="$<TARGET_FILE:zelrun>"
	ZEL_GLIMRA="$<TARGET_FILE:glimra>")

zel_add_test(zel_runner_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ZelRunner_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelRunnerFile_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelRunnerImage_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelRunnerWire_test.cc
	${CMAKE_CURRENT_LIST_DIR}/LibzmqTsanSuppressions.cc
	LIBS zelrunner
	TIMEOUT 60
)
target_compile_definitions(zel_runner_tests PRIVATE ${ZEL_RUNNER_TEST_DEFINITIONS})
add_dependencies(zel_runner_tests zel_runner_scripted_composition)

zel_add_test(zelrun_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/zelrun_test.cc
	LIBS zelrunner
	TIMEOUT 120
)
target_compile_definitions(zelrun_tests PRIVATE ${ZEL_RUNNER_TEST_DEFINITIONS})
add_dependencies(zelrun_tests zelrun zel_runner_scripted_composition)

# The library against the fixture composition on the real runtime.
zel_add_test(zel_runner_fixture_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/ZelRunnerFixture_test.cc
	${CMAKE_CURRENT_LIST_DIR}/LibzmqTsanSuppressions.cc
	LIBS zelrunner
	TIMEOUT 60
)
target_compile_definitions(zel_runner_fixture_tests PRIVATE
	ZEL_FIXTURE_COMPOSITION="$<TARGET_FILE:zel_fixture_composition>")
add_dependencies(zel_runner_fixture_tests zel_fixture_composition)

# Through the real command against the real composition.
zel_add_test(zelrun_glimra_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/zelrun_glimra_test.cc
	LIBS zelrunner
	TIMEOUT 300
)
target_compile_definitions(zelrun_glimra_tests PRIVATE ${ZEL_RUNNER_TEST_DEFINITIONS})
add_dependencies(zelrun_glimra_tests zelrun glimra)

# Surfaces between the runner and the composition side's own programs: the image import of
# the surface peer, and glimra ended by signals.
zel_add_test(zel_runner_surface_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/ZelRunnerSurface_test.cc
	LIBS zelrunner
	TIMEOUT 180
)
target_compile_definitions(zel_runner_surface_tests PRIVATE ${ZEL_RUNNER_TEST_DEFINITIONS}
	ZEL_SURFACE_PEER="$<TARGET_FILE:zel_surface_peer>" ZEL_SHADERTOY="$<TARGET_FILE:shadertoy>")
add_dependencies(zel_runner_surface_tests glimra shadertoy zel_surface_peer)

# Through the real command against the composition that runs Shadertoy-form programs.
zel_add_test(zelrun_shadertoy_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/zelrun_shadertoy_test.cc
	LIBS zelrunner PkgConfig::JPEG
	TIMEOUT 300
)
target_compile_definitions(zelrun_shadertoy_tests PRIVATE ${ZEL_RUNNER_TEST_DEFINITIONS}
	ZEL_SHADERTOY="$<TARGET_FILE:shadertoy>" ZEL_SHADERTOY_CORPUS="${PROJECT_SOURCE_DIR}/tests/shadertoy/corpus"
	ZEL_PICTURE_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures/pictures"
	ZEL_SHADERTOY_WITHOUT_TIME="$<TARGET_FILE:zel_shadertoy_without_time_composition>")
add_dependencies(zelrun_shadertoy_tests zelrun shadertoy zel_shadertoy_without_time_composition)

# Cube maps, the Cube A pass and volumes, through the real command.
zel_add_test(zelrun_cube_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/zelrun_cube_test.cc
	LIBS zelrunner
	TIMEOUT 300
)
target_compile_definitions(zelrun_cube_tests PRIVATE ${ZEL_RUNNER_TEST_DEFINITIONS})
add_dependencies(zelrun_cube_tests zelrun shadertoy)

# The outputs beyond 8-bit PNG and the video encoder's control, through the real command,
# read back with libpng, OpenEXR and ffprobe.
pkg_check_modules(ZEL_RUNNER_TEST_OPENEXR IMPORTED_TARGET OpenEXR)
zel_add_test(zelrun_outputs_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/zelrun_outputs_test.cc
	LIBS zelrunner PkgConfig::ZEL_RUNNER_TEST_OPENEXR PkgConfig::PNG
	TIMEOUT 300
)
target_compile_definitions(zelrun_outputs_tests PRIVATE ${ZEL_RUNNER_TEST_DEFINITIONS}
	ZEL_SHADERTOY="$<TARGET_FILE:shadertoy>")
add_dependencies(zelrun_outputs_tests zelrun shadertoy)

# A Sound pass through the real command and composition, its WAV read back with the audio library.
zel_add_test(zelrun_sound_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/zelrun_sound_test.cc
	LIBS zelrunner zelaudio
	TIMEOUT 300
)
target_compile_definitions(zelrun_sound_tests PRIVATE ${ZEL_RUNNER_TEST_DEFINITIONS})
add_dependencies(zelrun_sound_tests zelrun shadertoy)

# A frame summed from several drawings, and timeline files: plain code, no composition.
zel_add_test(zel_frame_quality_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ZelFrameQuality_test.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelInputTimeline_test.cc
	LIBS zelrunner
)

# zelrun's supersampling, subframes and timelines, by their pixels.
zel_add_test(zelrun_quality_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/zelrun_quality_test.cc
	LIBS zelrunner PkgConfig::PNG
	TIMEOUT 300
)
target_compile_definitions(zelrun_quality_tests PRIVATE ${ZEL_RUNNER_TEST_DEFINITIONS})
add_dependencies(zelrun_quality_tests zelrun shadertoy glimra)

# --shader-cache through the real command, the shadertoy composition and Mesa's cache.
zel_add_test(zelrun_shader_cache_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/zelrun_shader_cache_test.cc
	LIBS zelrunner
	TIMEOUT 120
)
target_compile_definitions(zelrun_shader_cache_tests PRIVATE ${ZEL_RUNNER_TEST_DEFINITIONS})
add_dependencies(zelrun_shader_cache_tests zelrun shadertoy)

# zelrun render with the composition we ship inside zelrun's own process.
zel_add_test(zelrun_inprocess_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/zelrun_inprocess_test.cc
	LIBS zelrunner
	TIMEOUT 300
)
target_compile_definitions(zelrun_inprocess_tests PRIVATE ${ZEL_RUNNER_TEST_DEFINITIONS}
	ZEL_SHADERTOY="$<TARGET_FILE:shadertoy>" ZEL_SHADERTOY_CORPUS="${PROJECT_SOURCE_DIR}/tests/shadertoy/corpus"
	ZEL_SHADERTOY_LIBRARY="$<TARGET_FILE:shadertoy_library>")
add_dependencies(zelrun_inprocess_tests zelrun shadertoy glimra shadertoy_library glimra_library)
