# zel_runtime_lifecycle: start-up, the runtime state and its persistent state, and the
# runner connection (control loop, telemetry, runner-pipe watch).
zel_add_module(zel_runtime_lifecycle
	${CMAKE_CURRENT_LIST_DIR}/ZelRuntime.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelRuntimeState.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelRuntimePersistentState.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelRuntimeCommunicator.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelFramePacer.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelRuntimeEntryPoints.cc
	${CMAKE_CURRENT_LIST_DIR}/ZelTelemetryPublisher.cc
)
target_link_libraries(zel_runtime_lifecycle PRIVATE zel_platform zel_base zel_runtime_structures zel_zmq
	PkgConfig::JSONC ${CMAKE_DL_LIBS})

# zel_runtime_main: the executable's main and its load-time constructor. It joins libzel.so,
# whose main a composition executable runs, and stays out of test programs, which have
# gtest's.
zel_add_module(zel_runtime_main
	${CMAKE_CURRENT_LIST_DIR}/ZelRuntimeMain.cc
)
target_link_libraries(zel_runtime_main PRIVATE zel_platform zel_base zel_runtime_lifecycle)
