# Start-up, lifecycle, control protocol and telemetry, on the fixture composition running as
# its own process (e2e) and loaded into the test's process (in-process runner).
include(${PROJECT_SOURCE_DIR}/tests/fixtures/composition/fixture.cmake)

zel_add_test(zel_lifecycle_e2e_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/Lifecycle_e2e_test.cc
	${CMAKE_CURRENT_LIST_DIR}/Control_e2e_test.cc
	${CMAKE_CURRENT_LIST_DIR}/Telemetry_e2e_test.cc
	${CMAKE_CURRENT_LIST_DIR}/LifecycleTsanSuppressions.cc
	MODULES zel_base zel_platform
	LIBS PkgConfig::ZMQ PkgConfig::JSONC
	TIMEOUT 60
)
target_compile_definitions(zel_lifecycle_e2e_tests PRIVATE
	ZEL_FIXTURE_PATH="$<TARGET_FILE:zel_fixture_composition>"
	ZEL_FIXTURE_WITHOUT_SETUP_PATH="$<TARGET_FILE:zel_fixture_composition_without_setup>"
	ZEL_FIXTURE_WITHOUT_COUNT_PATH="$<TARGET_FILE:zel_fixture_composition_without_count>")
add_dependencies(zel_lifecycle_e2e_tests zel_fixture_composition zel_fixture_composition_without_setup
	zel_fixture_composition_without_count)

# The runner's side when it loads the composition into its own process: linked with
# libzel.so, as such a runner is, so the composition library and the test share one runtime.
zel_add_test(zel_lifecycle_inprocess_tests e2e
	${CMAKE_CURRENT_LIST_DIR}/Lifecycle_inprocess_test.cc
	${CMAKE_CURRENT_LIST_DIR}/LifecycleTsanSuppressions.cc
	LIBS zel PkgConfig::ZMQ ${CMAKE_DL_LIBS}
	TIMEOUT 60
)
target_compile_definitions(zel_lifecycle_inprocess_tests PRIVATE
	ZEL_FIXTURE_PATH="$<TARGET_FILE:zel_fixture_composition>"
	ZEL_FIXTURE_LIBRARY_PATH="$<TARGET_FILE:zel_fixture_composition_library>")
add_dependencies(zel_lifecycle_inprocess_tests zel_fixture_composition_library)

# The lifecycle classes without a composition; the program exports its symbols so that the
# look-ups by name find the stand-in types it defines.
zel_add_test(zel_lifecycle_unit_tests unit
	${CMAKE_CURRENT_LIST_DIR}/LifecycleUnit_test.cc
	${CMAKE_CURRENT_LIST_DIR}/LifecycleTsanSuppressions.cc
	MODULES zel_runtime_lifecycle zel_runtime_structures zel_base zel_platform
	LIBS PkgConfig::ZMQ PkgConfig::JSONC ${CMAKE_DL_LIBS}
	TIMEOUT 60
)
set_target_properties(zel_lifecycle_unit_tests PROPERTIES ENABLE_EXPORTS ON)
