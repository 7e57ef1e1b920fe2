# The `docs` target: the API reference from the public headers with Doxygen (Debian doxygen), into
# <build>/docs/html. Every public name must be documented; a warning fails the target. With the
# tests, the CTest test docs.api runs the same Doxygen into a scratch directory, so that a public
# name left undocumented fails the test suite too.
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(ORVEK_DOCS_DIR ${PROJECT_BINARY_DIR}/docs)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile @ONLY)
  if(ORVEK_BUILD_TESTS)
    set(ORVEK_DOCS_DIR ${PROJECT_BINARY_DIR}/docs-test)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile-test @ONLY)
    add_test(NAME docs.api COMMAND Doxygen::doxygen ${PROJECT_BINARY_DIR}/Doxyfile-test
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
    set(ORVEK_DOCS_DIR ${PROJECT_BINARY_DIR}/docs)
  endif()
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${ORVEK_DOCS_DIR}
    COMMAND Doxygen::doxygen ${PROJECT_BINARY_DIR}/Doxyfile
    COMMAND ${CMAKE_COMMAND} -E echo "API reference: ${ORVEK_DOCS_DIR}/html/index.html"
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    COMMENT "Doxygen: the API reference of the public headers"
    VERBATIM)
else()
  if(ORVEK_BUILD_TESTS)
    message(STATUS "orvek API reference: not checked (no Doxygen; apt-get install doxygen)")
  endif()
  add_custom_target(docs
    COMMAND ${CMAKE_COMMAND} -E echo "The docs target needs Doxygen: apt-get install doxygen"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
