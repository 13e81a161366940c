# Writes the build's link graph to <build>/brelm-links.tsv at the end of configuration and registers
# the layer check (cmake/layers.py) with CTest. One line per target defined in this tree:
#   <target> TAB <type> TAB <folder relative to the source root> TAB <direct links, ';'-separated>
#     TAB <own include directories, ';'-separated> TAB <interface include directories, ';'-separated>
# The links are LINK_LIBRARIES and INTERFACE_LINK_LIBRARIES as CMake holds them (generator expressions
# are resolved by the checker), so a private dependency counts the same as a public one. The include
# directories are the ones set on the target itself, not those its links bring.

function(_brelm_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _brelm_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(brelm_export_link_graph)
  _brelm_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(text "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(src ${t} SOURCE_DIR)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(l ${t} LINK_LIBRARIES)
      if(l)
        list(APPEND links ${l})
      endif()
    endif()
    get_target_property(il ${t} INTERFACE_LINK_LIBRARIES)
    if(il)
      list(APPEND links ${il})
    endif()
    list(REMOVE_DUPLICATES links)
    string(REPLACE "\t" " " links "${links}")
    set(own_includes "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(own_includes ${t} INCLUDE_DIRECTORIES)
      if(NOT own_includes)
        set(own_includes "")
      endif()
    endif()
    get_target_property(interface_includes ${t} INTERFACE_INCLUDE_DIRECTORIES)
    if(NOT interface_includes)
      set(interface_includes "")
    endif()
    string(APPEND text "${t}\t${type}\t${rel}\t${links}\t${own_includes}\t${interface_includes}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/brelm-links.tsv "${text}")
endfunction()

# Runs once the whole tree has been read, wherever this file is included from.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL brelm_export_link_graph)

if(BRELM_BUILD_TESTS)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME layers.self_test COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/layers.py --self-test)
  add_test(NAME layers.link_graph
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/layers.py
                   --links ${CMAKE_BINARY_DIR}/brelm-links.tsv
                   --layers ${CMAKE_SOURCE_DIR}/cmake/layers.txt
                   --allow ${CMAKE_SOURCE_DIR}/cmake/layers-allowed.txt
                   --allow-includes ${CMAKE_SOURCE_DIR}/cmake/layers-allowed-includes.txt)
  # The graph written in the architecture guide is the build's own, so a link change that leaves the guide
  # behind fails here. The guide describes the normal build: the sanitizer and fuzzing builds link the fuzz
  # program differently (no constant-time check beside it).
  if(NOT BRELM_SANITIZE AND NOT BRELM_FUZZ)
    add_test(NAME layers.architecture_doc
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/layers.py
                     --check-doc ${CMAKE_SOURCE_DIR}/docs/architecture.md
                     --links ${CMAKE_BINARY_DIR}/brelm-links.tsv
                     --layers ${CMAKE_SOURCE_DIR}/cmake/layers.txt)
    set_tests_properties(layers.architecture_doc PROPERTIES TIMEOUT 60)
  endif()
  set_tests_properties(layers.self_test layers.link_graph PROPERTIES TIMEOUT 60)
endif()
