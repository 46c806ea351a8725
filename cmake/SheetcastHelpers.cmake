# sheetcast_library(<target> EXPORT_NAME <name> [OUTPUT_NAME <file>] SOURCES ... HEADERS ... [LIBS ...])
# A shared library of the project: headers under the source root (included as
# "classlib/core/Classes.h"), installed with the package.
function(sheetcast_library target)
  cmake_parse_arguments(L "" "EXPORT_NAME;OUTPUT_NAME" "SOURCES;HEADERS;LIBS;PRIVATE_LIBS" ${ARGN})
  if(NOT L_OUTPUT_NAME)
    string(TOLOWER "sheetcast-${L_EXPORT_NAME}" L_OUTPUT_NAME)
  endif()
  add_library(${target} SHARED ${L_SOURCES})
  add_library(Sheetcast::${L_EXPORT_NAME} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${L_EXPORT_NAME}
                        OUTPUT_NAME ${L_OUTPUT_NAME})
  target_sources(${target} PUBLIC FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR} FILES ${L_HEADERS})
  target_link_libraries(${target} PUBLIC ${L_LIBS} PRIVATE ${L_PRIVATE_LIBS})
  install(TARGETS ${target} EXPORT SheetcastTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endfunction()

# Adds a subdirectory when it has a CMakeLists.txt (layers arrive one by one).
macro(sheetcast_optional_subdirectory dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endmacro()
