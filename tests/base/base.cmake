zel_add_test(zel_base_tests unit
	${CMAKE_CURRENT_LIST_DIR}/ZelTelemetry_test.cc
	MODULES zel_base zel_platform
	LIBS PkgConfig::ZMQ
	TIMEOUT 60
)
