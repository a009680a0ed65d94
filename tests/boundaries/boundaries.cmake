# The module rules of CONTRIBUTING.md held against the sources. The build's own view of the
# modules (each one's sources and what it links) is written out here for the test to read, so
# a file added to a module's list is checked as that module's without a change to the test.
get_property(zelBoundaryModules GLOBAL PROPERTY ZEL_MODULES)
set(zelBoundaryLines "")
foreach(module IN LISTS zelBoundaryModules)
	get_target_property(directory ${module} SOURCE_DIR)
	get_target_property(sources ${module} SOURCES)
	foreach(source IN LISTS sources)
		cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${directory} NORMALIZE OUTPUT_VARIABLE path)
		cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
		string(APPEND zelBoundaryLines "source ${module} ${path}\n")
	endforeach()
	get_target_property(links ${module} LINK_LIBRARIES)
	if(links)
		foreach(link IN LISTS links)
			string(APPEND zelBoundaryLines "link ${module} ${link}\n")
		endforeach()
	endif()
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/boundaries-modules.txt CONTENT "${zelBoundaryLines}")

zel_add_test(zel_boundaries_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ZelBoundaries_test.cc
)
target_compile_definitions(zel_boundaries_tests PRIVATE
	ZEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
	ZEL_MODULES_FILE="${CMAKE_CURRENT_BINARY_DIR}/boundaries-modules.txt")
