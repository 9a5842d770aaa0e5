# Installation: the three shared libraries (with SONAME and version), the
# public headers (not the test hooks), kelra when built, the default system
# description, a CMake package (find_package(qzkelra CONFIG): qzkelra::qzkelra,
# qzkelra::host, qzkelu::qzkelu, qzkelra_LIBRARY) and pkg-config files that
# find their prefix relative to themselves.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QZKELRA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qzkelra)

# The adaptor's installed file as a host loads it: the SONAME link (any
# library of the same major), or the DLL beside the executables.
if(WIN32)
  set(QZKELRA_LIBRARY_FILE ${CMAKE_INSTALL_BINDIR}/qzkelra.dll)
else()
  set(QZKELRA_LIBRARY_FILE
    ${CMAKE_INSTALL_LIBDIR}/libqzkelra${CMAKE_SHARED_LIBRARY_SUFFIX}.${PROJECT_VERSION_MAJOR})
endif()

# For hosts that load the adaptor at run time: the headers (with
# qzkelra_host.h) and the system's loader library, no adaptor to link.
add_library(qzkelra_host INTERFACE)
target_link_libraries(qzkelra_host INTERFACE qzkelra_includes ${CMAKE_DL_LIBS})
set_target_properties(qzkelra_host PROPERTIES EXPORT_NAME host)

# Installed libraries find each other beside themselves.
if(NOT WIN32)
  set_target_properties(qzkelra qzkelu qzhuxu PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

# Every library of ours that an installed one links publicly is exported with
# it; qzkelra_includes carries the include folder to consumers.
set_target_properties(qzkelra_includes PROPERTIES EXPORT_NAME headers)
install(TARGETS qzkelra qzkelu qzhuxu qzkelra_includes qzkelra_host EXPORT qzkelraTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/qzkelra ${CMAKE_SOURCE_DIR}/include/qzkelu
  ${CMAKE_SOURCE_DIR}/include/qzhuxu DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/share/qzkelu/default-system.json
  DESTINATION ${CMAKE_INSTALL_DATADIR}/qzkelu)

install(EXPORT qzkelraTargets NAMESPACE qzkelra:: DESTINATION ${QZKELRA_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/qzkelraConfig.cmake.in
  ${CMAKE_BINARY_DIR}/qzkelraConfig.cmake INSTALL_DESTINATION ${QZKELRA_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_DATADIR QZKELRA_LIBRARY_FILE)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qzkelraConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/qzkelraConfig.cmake ${CMAKE_BINARY_DIR}/qzkelraConfigVersion.cmake
  DESTINATION ${QZKELRA_CMAKE_DIR})

# pkg-config: prefix relative to the .pc file's own folder.
set(QZKELRA_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH QZKELRA_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${QZKELRA_PC_DIR}
  ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QZKELRA_PC_TO_PREFIX "${QZKELRA_PC_TO_PREFIX}")
if(WIN32)
  set(QZKELRA_PC_LIBRARY "\${prefix}/${QZKELRA_LIBRARY_FILE}")
else()
  set(QZKELRA_PC_LIBRARY "\${libdir}/libqzkelra${CMAKE_SHARED_LIBRARY_SUFFIX}.${PROJECT_VERSION_MAJOR}")
endif()
foreach(pc qzkelra qzkelu qzhuxu)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/${pc}.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc DESTINATION ${QZKELRA_PC_DIR})
endforeach()
