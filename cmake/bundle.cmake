# Application bundle layout, assembled by the build:
#
#   <Name>.app/Contents/Info.plist                      (CFBundleExecutable names the executable)
#   <Name>.app/Contents/MacOS/<executable>
#   <Name>.app/Contents/Resources/<resources...>
#   <Name>.app/Contents/Resources/app/helpers/<Helper>.app/Contents/{Info.plist,MacOS/<helper executable>}
#   <Name>.app/Contents/Resources/app/helpers/<Helper>.app/Contents/Helpers/<executables the helper starts>
#   <Name>.app/Contents/Resources/app/helpers/<Helper>.app/Contents/PlugIns/<modules the helper has loaded>
#   <Name>.app/Contents/Resources/node/node, .../app/server/index.mjs   (development bundles only)
#
# pelorin_bundle(<bundle target>
#   NAME <bundle name without .app>  EXECUTABLE <target>  IDENTIFIER <id>  VERSION <version>
#   [OUTPUT_DIR <folder>]                       default: ${CMAKE_BINARY_DIR}/bundle
#   [RESOURCES <file>...]                       copied into Contents/Resources
#   [HELPERS <Helper.app> <target> ...]         pairs; a helper whose target does not exist is left out
#   [DEVELOPMENT_SERVER])                       carries the Loomhall stand-in and a link to this machine's Node
#
# The layout is made after every folder of the build has been read, so helpers
# defined in later folders are found. Nothing is made when EXECUTABLE is not a target.

set(PELORIN_BUNDLE_PLIST_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/Info.plist.in" CACHE INTERNAL "")
set(PELORIN_STAND_IN_SERVER "${CMAKE_CURRENT_LIST_DIR}/../tools/devserver/index.mjs" CACHE INTERNAL "")

function(pelorin_bundle bundle_target)
  cmake_parse_arguments(B "DEVELOPMENT_SERVER" "NAME;EXECUTABLE;IDENTIFIER;VERSION;OUTPUT_DIR" "RESOURCES;HELPERS"
                        ${ARGN})
  if(NOT B_OUTPUT_DIR)
    set(B_OUTPUT_DIR "${CMAKE_BINARY_DIR}/bundle")
  endif()
  list(LENGTH B_HELPERS helper_items)
  math(EXPR odd "${helper_items} % 2")
  if(odd)
    message(FATAL_ERROR "pelorin_bundle(${bundle_target}): HELPERS takes pairs of bundle name and target")
  endif()
  # A deferred call reads its arguments when it runs, so the values wait in properties.
  foreach(key NAME EXECUTABLE IDENTIFIER VERSION OUTPUT_DIR DEVELOPMENT_SERVER RESOURCES HELPERS)
    set_property(GLOBAL PROPERTY "PELORIN_BUNDLE_${bundle_target}_${key}" "${B_${key}}")
  endforeach()
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _pelorin_bundle_assemble [[${bundle_target}]])")
endfunction()

# Writes an Info.plist for `executable_name` at `path`.
function(_pelorin_bundle_plist path name executable_name identifier version)
  set(BUNDLE_NAME "${name}")
  set(BUNDLE_EXECUTABLE "${executable_name}")
  set(BUNDLE_IDENTIFIER "${identifier}")
  set(BUNDLE_VERSION "${version}")
  configure_file("${PELORIN_BUNDLE_PLIST_TEMPLATE}" "${path}" @ONLY)
endfunction()

function(_pelorin_bundle_assemble bundle_target)
  foreach(key NAME EXECUTABLE IDENTIFIER VERSION OUTPUT_DIR DEVELOPMENT_SERVER RESOURCES HELPERS)
    get_property(B_${key} GLOBAL PROPERTY "PELORIN_BUNDLE_${bundle_target}_${key}")
  endforeach()
  set(name "${B_NAME}")
  set(executable "${B_EXECUTABLE}")
  set(identifier "${B_IDENTIFIER}")
  set(version "${B_VERSION}")
  set(output_dir "${B_OUTPUT_DIR}")
  set(development "${B_DEVELOPMENT_SERVER}")
  set(resources "${B_RESOURCES}")
  set(helpers "${B_HELPERS}")
  if(NOT TARGET ${executable})
    return()
  endif()
  set(contents "${output_dir}/${name}.app/Contents")
  get_target_property(exe_name ${executable} OUTPUT_NAME)
  if(NOT exe_name)
    set(exe_name ${executable})
  endif()
  set(plist_dir "${CMAKE_BINARY_DIR}/bundle-plists/${bundle_target}")
  _pelorin_bundle_plist("${plist_dir}/Info.plist" "${name}" "${exe_name}" "${identifier}" "${version}")

  set(commands
    COMMAND ${CMAKE_COMMAND} -E rm -rf "${output_dir}/${name}.app"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${contents}/MacOS" "${contents}/Resources/app/helpers"
    COMMAND ${CMAKE_COMMAND} -E copy "${plist_dir}/Info.plist" "${contents}/Info.plist"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${executable}>" "${contents}/MacOS/${exe_name}")
  set(depends ${executable})
  foreach(resource IN LISTS resources)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy "${resource}" "${contents}/Resources/")
  endforeach()

  while(helpers)
    list(POP_FRONT helpers helper_bundle helper_target)
    if(NOT TARGET ${helper_target})
      continue()
    endif()
    get_target_property(declared_bundle ${helper_target} PELORIN_HELPER_BUNDLE)
    if(declared_bundle AND NOT declared_bundle STREQUAL helper_bundle)
      message(FATAL_ERROR "${helper_target} is declared for \"${declared_bundle}\", listed as \"${helper_bundle}\"")
    endif()
    get_target_property(helper_exe ${helper_target} OUTPUT_NAME)
    if(NOT helper_exe)
      set(helper_exe ${helper_target})
    endif()
    string(MAKE_C_IDENTIFIER "${helper_bundle}" helper_id)
    string(REGEX REPLACE "\\.app$" "" helper_name "${helper_bundle}")
    _pelorin_bundle_plist("${plist_dir}/${helper_id}.plist" "${helper_name}" "${helper_exe}" "${helper_target}"
                          "${version}")
    set(helper_contents "${contents}/Resources/app/helpers/${helper_bundle}/Contents")
    list(APPEND commands
      COMMAND ${CMAKE_COMMAND} -E make_directory "${helper_contents}/MacOS"
      COMMAND ${CMAKE_COMMAND} -E copy "${plist_dir}/${helper_id}.plist" "${helper_contents}/Info.plist"
      COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${helper_target}>" "${helper_contents}/MacOS/${helper_exe}")
    list(APPEND depends ${helper_target})
    # Further programs the helper starts, and modules it has loaded (web process extensions).
    foreach(kind IN ITEMS "EXTRA_PROGRAMS;Helpers" "PLUGINS;PlugIns")
      list(GET kind 0 property)
      list(GET kind 1 folder)
      get_target_property(programs ${helper_target} PELORIN_HELPER_${property})
      if(programs)
        list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory "${helper_contents}/${folder}")
        foreach(program IN LISTS programs)
          list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:${program}>" "${helper_contents}/${folder}/")
          list(APPEND depends ${program})
        endforeach()
      endif()
    endforeach()
  endwhile()

  if(development)
    find_program(PELORIN_NODE node REQUIRED)
    # index.mjs and the modules it imports.
    get_filename_component(stand_in_dir "${PELORIN_STAND_IN_SERVER}" DIRECTORY)
    file(GLOB stand_in_modules "${stand_in_dir}/*.mjs")
    list(APPEND commands
      COMMAND ${CMAKE_COMMAND} -E make_directory "${contents}/Resources/node" "${contents}/Resources/app/server"
      COMMAND ${CMAKE_COMMAND} -E create_symlink "${PELORIN_NODE}" "${contents}/Resources/node/node"
      COMMAND ${CMAKE_COMMAND} -E copy ${stand_in_modules} "${contents}/Resources/app/server/")
  endif()

  add_custom_target(${bundle_target} ALL ${commands}
    DEPENDS ${depends} "${plist_dir}/Info.plist"
    COMMENT "Assembling ${name}.app"
    VERBATIM)
endfunction()
