# zelrun batch through the real command and the shadertoy composition, and its thumbnails.
zel_add_test(zelrun_batch_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/zelrun_batch_test.cc
	LIBS zelrunner PkgConfig::JSONC
	TIMEOUT 300
)
target_compile_definitions(zelrun_batch_tests PRIVATE ${ZEL_RUNNER_TEST_DEFINITIONS})
add_dependencies(zelrun_batch_tests zelrun shadertoy)

zel_add_test(zel_thumbnail_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ZelThumbnail_test.cc
	LIBS zelbatch
)
