# zel_add_module(NAME sources...): one folder's object library, gathered into libzel.so.
# Each module links what CONTRIBUTING.md's table lets it use, PRIVATE. Every module has the
# whole tree as its include path (includes are written "folder/Thing.h"), so an include across
# the table compiles: the boundaries test (tests/boundaries/) is what refuses it, and it reads
# each module's sources and links as this build has them.
function(zel_add_module name)
	add_library(${name} OBJECT ${ARGN})
	target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
	target_compile_definitions(${name} PRIVATE ZEL_BUILDING_LIBRARY)
	set_property(GLOBAL APPEND PROPERTY ZEL_MODULES ${name})
endfunction()

# zel_add_test(NAME LABEL sources... MODULES modules... [LIBS libs...] [TIMEOUT s]): a
# GoogleTest program linked with the objects of the modules it tests (not libzel.so), so it
# can reach the internal C++ interfaces too, and builds while unrelated modules are broken.
function(zel_add_test name label)
	cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;MODULES" ${ARGN})
	add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
	target_link_libraries(${name} PRIVATE ${ARG_MODULES} GTest::gtest_main GTest::gmock Threads::Threads ${ARG_LIBS})
	target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
	if(NOT ARG_TIMEOUT)
		set(ARG_TIMEOUT 120)
	endif()
	gtest_discover_tests(${name}
		PROPERTIES LABELS ${label} TIMEOUT ${ARG_TIMEOUT}
		DISCOVERY_TIMEOUT 60)
endfunction()
