# Embeds the ROM images that Debian installs, so the program needs no ROM files at run time.
# An assembler .incbin keeps the build fast and the bytes exact.
set(rom_images
  rom48 "${ORVANTIC_SYSTEM_ROMS}/48.rom"
  rom128 "${ORVANTIC_SYSTEM_ROMS}/128-0.rom|${ORVANTIC_SYSTEM_ROMS}/128-1.rom"
  romplus2 "${ORVANTIC_SYSTEM_ROMS}/plus2-0.rom|${ORVANTIC_SYSTEM_ROMS}/plus2-1.rom"
  romplus3 "${ORVANTIC_SYSTEM_ROMS}/plus3-0.rom|${ORVANTIC_SYSTEM_ROMS}/plus3-1.rom|${ORVANTIC_SYSTEM_ROMS}/plus3-2.rom|${ORVANTIC_SYSTEM_ROMS}/plus3-3.rom"
  romsebasic "${ORVANTIC_OPENSE_ROM}")

set(embed_asm "\t.section .rodata\n")
set(embed_deps)
list(LENGTH rom_images count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET rom_images ${i} name)
  list(GET rom_images ${j} files)
  string(APPEND embed_asm "\t.global ${name}\n\t.global ${name}_end\n\t.balign 16\n${name}:\n")
  string(REPLACE "|" ";" files "${files}")
  foreach(f ${files})
    if(NOT EXISTS "${f}")
      message(FATAL_ERROR "ROM image ${f} is missing: run tools/setup.sh (Debian packages spectrum-roms, opense-basic)")
    endif()
    string(APPEND embed_asm "\t.incbin \"${f}\"\n")
    list(APPEND embed_deps "${f}")
  endforeach()
  string(APPEND embed_asm "${name}_end:\n")
endforeach()
string(APPEND embed_asm "\t.section .note.GNU-stack,\"\",@progbits\n")
file(WRITE ${CMAKE_BINARY_DIR}/generated/roms_embedded.S.in "${embed_asm}")
configure_file(${CMAKE_BINARY_DIR}/generated/roms_embedded.S.in ${CMAKE_BINARY_DIR}/generated/roms_embedded.S COPYONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/roms_embedded.S PROPERTIES OBJECT_DEPENDS "${embed_deps}")
set(embedded_sources ${CMAKE_BINARY_DIR}/generated/roms_embedded.S)
