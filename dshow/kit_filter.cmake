# kit_filter(name SOURCES a.cpp ... [LIBS lib ...] [OUTPUT_DIR dir] [NO_DLLMAIN])
#
# A filter file: lib<name>.so with hidden visibility that exports only
# DllGetClassObject, DllCanUnloadNow, DllRegisterServer, DllUnregisterServer
# and DllMain; the base classes are compiled into it, the platform comes from
# the program that loads it (kit_filter_host): the filter file links none of
# it (KIT_PLATFORM_FROM_HOST, see wince_unless_hosted). The sources define
# g_Templates/g_cTemplates and DllRegisterServer/DllUnregisterServer.
# Also <name>_static, the same sources for a test that links one filter into
# the test program (with kit_filter_host) and serves it with
# kit::com::register_builtin(clsid, DllGetClassObject); it is built only
# when a test links it.
# The library goes to OUTPUT_DIR, by default <build>/filters, the folder
# programs search when KIT_FILTER_PATH is not set.
function(kit_filter name)
  cmake_parse_arguments(F "NO_DLLMAIN" "OUTPUT_DIR" "SOURCES;LIBS" ${ARGN})
  if(NOT F_OUTPUT_DIR)
    set(F_OUTPUT_DIR ${PROJECT_BINARY_DIR}/filters)
  endif()
  if(F_NO_DLLMAIN)
    set(_entry dshow_dllentry)
  else()
    set(_entry dshow_dllmain)
  endif()
  kit_library(${name} SHARED ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${_entry} ${F_LIBS})
  set_target_properties(${name} PROPERTIES KIT_PLATFORM_FROM_HOST ON LIBRARY_OUTPUT_DIRECTORY ${F_OUTPUT_DIR})

  kit_library(${name}_static STATIC EXCLUDE_FROM_ALL ${F_SOURCES})
  target_link_libraries(${name}_static PUBLIC dshow_dllentry ${F_LIBS})
endfunction()
