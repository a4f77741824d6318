# Dear ImGui 1.86 from Debian's source package (scripts/setup.sh fetches it into build/deps/imgui),
# built as Debian builds its libimgui (Debian's stb behind the default rasteriser) but with 32-bit
# characters, so that text beyond U+FFFF goes through fields and fonts intact: the core, the
# FreeType rasteriser, the std::string fields and the SDL2 and OpenGL 3 backends. Everything that
# includes imgui.h links this target and so sees IMGUI_USE_WCHAR32 too: one ImWchar throughout.
set(VESK_IMGUI_SOURCE_DIR ${CMAKE_SOURCE_DIR}/build/deps/imgui CACHE PATH "Dear ImGui 1.86 source tree")
if(NOT EXISTS ${VESK_IMGUI_SOURCE_DIR}/imgui.h OR NOT EXISTS ${VESK_IMGUI_SOURCE_DIR}/misc/freetype/imgui_freetype.cpp)
  message(FATAL_ERROR "No Dear ImGui source in ${VESK_IMGUI_SOURCE_DIR}: run scripts/setup.sh")
endif()
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)

set(dir ${VESK_IMGUI_SOURCE_DIR})
add_library(vesk_imgui STATIC
  ${dir}/imgui.cpp ${dir}/imgui_draw.cpp ${dir}/imgui_tables.cpp ${dir}/imgui_widgets.cpp
  ${dir}/misc/cpp/imgui_stdlib.cpp ${dir}/misc/freetype/imgui_freetype.cpp
  ${dir}/backends/imgui_impl_sdl.cpp ${dir}/backends/imgui_impl_opengl3.cpp)
# The headers as the program includes them (<imgui.h>, <imgui_freetype.h>, <imgui_stdlib.h>,
# <backends/...>); system headers, so that the program's strict warnings skip them.
target_include_directories(vesk_imgui SYSTEM PUBLIC ${dir} ${dir}/misc/cpp ${dir}/misc/freetype)
target_compile_definitions(vesk_imgui
  PUBLIC IMGUI_USE_WCHAR32
  PRIVATE IMGUI_DISABLE_STB_RECT_PACK_IMPLEMENTATION "IMGUI_STB_RECT_PACK_FILENAME=<stb/stb_rect_pack.h>"
          IMGUI_DISABLE_STB_TRUETYPE_IMPLEMENTATION "IMGUI_STB_TRUETYPE_FILENAME=<stb/stb_truetype.h>")
# Its own code is not held to the program's warnings.
target_compile_options(vesk_imgui PRIVATE -w)
# The OpenGL 3 backend's loader of 1.86 fills its table of 54 functions through a union member
# declared as an array of 53; the write stays inside the union, but the bounds check would stop
# every window of the sanitizer build at its first frame.
if(VESK_SANITIZE)
  set_source_files_properties(${dir}/backends/imgui_impl_opengl3.cpp PROPERTIES COMPILE_OPTIONS -fno-sanitize=bounds)
endif()
target_link_libraries(vesk_imgui PUBLIC PkgConfig::SDL2 PkgConfig::FREETYPE PRIVATE PkgConfig::STB ${CMAKE_DL_LIBS} m)
unset(dir)
