# The overlay's 8x8 font, generated at build time from fonts Debian ships (console-setup-linux's
# VGA8 console fonts first, Misaki for the kana) with the hand-drawn icons of font_icons.txt.
set(ORVANTIC_CONSOLE_FONTS "/usr/share/consolefonts" CACHE PATH "Folder with the Linux console PSF fonts")
set(ORVANTIC_MISAKI_FONT "/usr/share/fonts/truetype/misaki/misaki_gothic.ttf" CACHE FILEPATH "Misaki 8x8 gothic font")
set(font_inputs "${ORVANTIC_MISAKI_FONT}")
foreach(name Greek Uni2 Lat2 Lat7 Lat15)
  list(APPEND font_inputs "${ORVANTIC_CONSOLE_FONTS}/${name}-VGA8.psf.gz")
endforeach()
foreach(f ${font_inputs})
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "Font ${f} is missing: run tools/setup.sh (Debian packages fonts-misaki, console-setup-linux)")
  endif()
endforeach()

add_executable(font_gen tools/font_gen.cpp)
target_link_libraries(font_gen PRIVATE ZLIB::ZLIB PkgConfig::STB)
set(font_sources ${CMAKE_BINARY_DIR}/generated/font_bescii.cpp)
add_custom_command(OUTPUT ${font_sources}
  COMMAND font_gen ${font_sources} ${CMAKE_SOURCE_DIR}/data/font_icons.txt ${font_inputs}
  DEPENDS font_gen ${CMAKE_SOURCE_DIR}/data/font_icons.txt ${font_inputs}
  COMMENT "Generating the overlay font")
