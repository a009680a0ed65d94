# The Python package with Debian's pytest, imported from the build folder; and the package
# installed with pip into a virtual environment, as a user installs it.
if(TARGET zelrun_python)
	add_test(NAME zelrun_python_tests
		COMMAND ${ZELRUN_PYTHON} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_LIST_DIR}/test_zelrun.py)
	set_tests_properties(zelrun_python_tests PROPERTIES LABELS e2e TIMEOUT 300
		ENVIRONMENT "PYTHONPATH=${CMAKE_BINARY_DIR}/python;ZELRUN=$<TARGET_FILE:zelrun>")
	add_test(NAME zelrun_python_install
		COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/install_test.sh ${ZELRUN_PYTHON} ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
	set_tests_properties(zelrun_python_install PROPERTIES LABELS e2e TIMEOUT 300)
else()
	add_test(NAME zelrun_python_tests COMMAND sh -c "echo 'SKIPPED: a sanitised build, or no python3-pybind11 and python3-dev'; exit 77")
	set_tests_properties(zelrun_python_tests PROPERTIES LABELS e2e SKIP_RETURN_CODE 77)
endif()
