# Boundaries between the program's layers, checked by the compiler.
#
# No target puts src/ on the include path. Each library instead publishes its own headers in a
# folder of its own in the build tree (include/<target>/, links to the real files under the same
# src-relative path, so "engine/output/sdl_output.h" reads the same everywhere), and a target sees
# only the folders of the libraries it links. A layer that includes a header of one it has not
# declared fails to compile: "engine/output/sdl_output.h: No such file or directory".

# mirelune_publish_headers(TARGET HEADER...): HEADERs are paths relative to the current source folder.
function(mirelune_publish_headers target)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(header IN LISTS ARGN)
    set(link ${root}/${rel}/${header})
    get_filename_component(folder ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${link} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# mirelune_layer(TARGET FOLDER): a static library of every .cpp in FOLDER (relative to the current
# source folder) that publishes every .h there; a folder of headers alone makes an interface library.
function(mirelune_layer target folder)
  file(GLOB sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${folder}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${folder}/*.h)
  if(sources)
    add_library(${target} STATIC ${sources} ${headers})
    # The engine's layers are plain C++: nothing for Qt's meta-object compiler.
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  else()
    add_library(${target} INTERFACE ${headers})
  endif()
  mirelune_publish_headers(${target} ${headers})
endfunction()
