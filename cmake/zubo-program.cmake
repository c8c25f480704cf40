# zubo.exe and the library of its code that the Windows tests link.

if(NOT ZUBO_NATIVE_DIR)
  message(FATAL_ERROR "ZUBO_NATIVE_DIR must name the native build (the Makefile passes it)")
endif()
set(ZUBO_PIXMAP ${ZUBO_NATIVE_DIR}/pixmap)

# Images are kept as text pixel maps and turned into resources here.
set(ZUBO_ICON ${CMAKE_BINARY_DIR}/res/zubo.ico)
add_custom_command(OUTPUT ${ZUBO_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/res
  COMMAND ${ZUBO_PIXMAP} ico ${ZUBO_ICON} ${CMAKE_SOURCE_DIR}/res/zubo-icon.txt
  DEPENDS ${CMAKE_SOURCE_DIR}/res/zubo-icon.txt ${ZUBO_PIXMAP}
  COMMENT "Drawing the program icon")
set(ZUBO_TOOLBAR_BMP ${CMAKE_BINARY_DIR}/res/toolbar.bmp)
add_custom_command(OUTPUT ${ZUBO_TOOLBAR_BMP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/res
  COMMAND ${ZUBO_PIXMAP} bmp ${ZUBO_TOOLBAR_BMP} ${CMAKE_SOURCE_DIR}/res/toolbar.txt
  DEPENDS ${CMAKE_SOURCE_DIR}/res/toolbar.txt ${ZUBO_PIXMAP}
  COMMENT "Drawing the toolbar bitmap")
set(ZUBO_IMAGES ${ZUBO_ICON} ${ZUBO_TOOLBAR_BMP})
add_custom_target(zubo_images DEPENDS ${ZUBO_IMAGES})

add_library(zubo_res OBJECT res/zubo.rc)
add_dependencies(zubo_res zubo_images)
target_include_directories(zubo_res PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/res ${CMAKE_BINARY_DIR}/res)
set_source_files_properties(res/zubo.rc PROPERTIES OBJECT_DEPENDS "${ZUBO_IMAGES}")

file(GLOB ZUBO_CORE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/app/*.cpp ${CMAKE_SOURCE_DIR}/ui/*.cpp
  ${CMAKE_SOURCE_DIR}/list/*.cpp ${CMAKE_SOURCE_DIR}/compress/*.cpp)
list(REMOVE_ITEM ZUBO_CORE_SOURCES ${CMAKE_SOURCE_DIR}/app/main.cpp)

add_library(zubo_core STATIC ${ZUBO_CORE_SOURCES})
target_include_directories(zubo_core PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(zubo_core PUBLIC ${ZUBO_CHARSET_FLAGS})
target_compile_definitions(zubo_core PUBLIC STRICT WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0501 _WIN32_IE=0x0500)
target_link_libraries(zubo_core PUBLIC comctl32 comdlg32 shell32 user32 gdi32 kernel32)

add_executable(zubo WIN32 app/main.cpp $<TARGET_OBJECTS:zubo_res>)
target_link_libraries(zubo PRIVATE zubo_core)
