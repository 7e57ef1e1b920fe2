# Install rules: headers, the libraries, orvek_verify, a CMake package and pkg-config files.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORVEK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvek)

set_target_properties(orvek_kernel PROPERTIES EXPORT_NAME kernel)
set_target_properties(orvek_ecs PROPERTIES EXPORT_NAME ecs)
# The headers are each library's HEADERS file set: the public tree under include/ and the
# generated version.hpp, nothing of src/.
install(TARGETS orvek_kernel orvek_ecs EXPORT orvekTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET orvek_verify)
  install(TARGETS orvek_verify RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT orvekTargets NAMESPACE orvek:: DESTINATION ${ORVEK_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/templates/orvekConfig.cmake.in
  ${PROJECT_BINARY_DIR}/orvekConfig.cmake INSTALL_DESTINATION ${ORVEK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orvekConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orvekConfig.cmake ${PROJECT_BINARY_DIR}/orvekConfigVersion.cmake
  DESTINATION ${ORVEK_CMAKE_DIR})

file(RELATIVE_PATH ORVEK_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/orvek.pc.in ${PROJECT_BINARY_DIR}/orvek.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orvek.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The licence beside the package files that name it (orvekConfig.cmake, orvek.pc).
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvek)

# orvek_mpi, when built: its own export set (the package includes it where MPI is found) and
# its own pkg-config file, orvek-mpi.pc, which requires orvek.pc and Open MPI's ompi.pc.
if(TARGET orvek_mpi)
  set_target_properties(orvek_mpi PROPERTIES EXPORT_NAME mpi)
  install(TARGETS orvek_mpi EXPORT orvekMpiTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT orvekMpiTargets NAMESPACE orvek:: DESTINATION ${ORVEK_CMAKE_DIR})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/templates/orvek-mpi.pc.in ${PROJECT_BINARY_DIR}/orvek-mpi.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/orvek-mpi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
