# zel_require(PREFIX DEBIAN_PACKAGE pkg-config-modules... [GLOBAL]): finds a library through
# pkg-config as the imported target PkgConfig::PREFIX; when it is missing, configuration stops
# and names the Debian package that provides it (scripts/setup.sh installs them all).
function(zel_require prefix package)
	cmake_parse_arguments(ARG "GLOBAL" "" "" ${ARGN})
	set(global)
	if(ARG_GLOBAL)
		set(global GLOBAL)
	endif()
	pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${global} ${ARG_UNPARSED_ARGUMENTS})
	if(NOT ${prefix}_FOUND)
		message(FATAL_ERROR "Missing ${ARG_UNPARSED_ARGUMENTS}: install the Debian package ${package} "
			"(scripts/setup.sh installs everything the build needs)")
	endif()
endfunction()
