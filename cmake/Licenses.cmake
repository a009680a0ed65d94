# The licence texts of every library libzel.so links, copied from the installed packages'
# copyright files into the framework folder beside libzel.so, where --zel-licenses reads them.
set(ZEL_LICENSES_DIR ${ZEL_OUTPUT_DIR}/Zel.framework/Versions/1.3.0/Documentation/Licenses)
set(zelLicensedPackages
	json-c libjson-c5
	ZeroMQ libzmq5
	ICU libicu72
	libglvnd libegl1
	Mesa libegl-mesa0
	libpng libpng16-16
	glslang glslang-dev
)
set(zelLicenseOutputs)
list(LENGTH zelLicensedPackages zelLicensedCount)
math(EXPR zelLicensedLast "${zelLicensedCount} - 1")
foreach(i RANGE 0 ${zelLicensedLast} 2)
	math(EXPR j "${i} + 1")
	list(GET zelLicensedPackages ${i} title)
	list(GET zelLicensedPackages ${j} package)
	set(source /usr/share/doc/${package}/copyright)
	set(target ${ZEL_LICENSES_DIR}/${title}.txt)
	if(NOT EXISTS ${source})
		message(FATAL_ERROR "No licence text for ${title} at ${source}: install the Debian package ${package}")
	endif()
	add_custom_command(OUTPUT ${target}
		COMMAND ${CMAKE_COMMAND} -E make_directory ${ZEL_LICENSES_DIR}
		COMMAND ${CMAKE_COMMAND} -E copy ${source} ${target}
		DEPENDS ${source}
		COMMENT "Licence text of ${title}")
	list(APPEND zelLicenseOutputs ${target})
endforeach()
add_custom_target(zel_licenses ALL DEPENDS ${zelLicenseOutputs})
add_dependencies(zel zel_licenses)
