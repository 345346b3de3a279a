# Assembles 6502 test programs with ca65/ld65 at build time.
#
# vantrel_assemble_dir(<target> <source dir> <output dir>)
#   Every <name>.s in the source dir becomes <output dir>/<name>.bin, a raw
#   image linked with the plain "none" layout of test.cfg (or <name>.cfg when
#   present). A custom target <target> depends on all of them.
find_program(VANTREL_CA65 ca65)
find_program(VANTREL_LD65 ld65)

function(vantrel_assemble_dir target srcdir outdir)
  if(NOT VANTREL_CA65 OR NOT VANTREL_LD65)
    message(FATAL_ERROR "ca65/ld65 not found: install the Debian package cc65")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${srcdir}/*.s)
  file(GLOB includes CONFIGURE_DEPENDS ${srcdir}/*.inc)
  file(MAKE_DIRECTORY ${outdir})
  set(outputs)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    set(cfg ${srcdir}/${name}.cfg)
    if(NOT EXISTS ${cfg})
      set(cfg ${srcdir}/test.cfg)
    endif()
    set(obj ${outdir}/${name}.o)
    set(bin ${outdir}/${name}.bin)
    add_custom_command(
      OUTPUT ${bin}
      COMMAND ${VANTREL_CA65} -I ${srcdir} -o ${obj} ${src}
      COMMAND ${VANTREL_LD65} -C ${cfg} -o ${bin} ${obj}
      DEPENDS ${src} ${cfg} ${includes}
      COMMENT "Assembling ${name}.s"
      VERBATIM)
    list(APPEND outputs ${bin})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()

# vantrel_embed_asm(<target> <source.s> <layout.cfg> <C++ definition>)
#   Assembles one program for the core and compiles its bytes into <target>:
#   the generated source defines the object named by <C++ definition> (for
#   example "Tapecart::kDefaultLoader") as a std::array of exactly the linked
#   size, after including the header given with HEADER <path>.
set(VANTREL_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedBinary.cmake)

function(vantrel_embed_asm target src cfg symbol)
  cmake_parse_arguments(ARG "" "HEADER" "" ${ARGN})
  if(NOT VANTREL_CA65 OR NOT VANTREL_LD65)
    message(FATAL_ERROR "ca65/ld65 not found: install the Debian package cc65")
  endif()
  get_filename_component(name ${src} NAME_WE)
  get_filename_component(srcdir ${src} DIRECTORY)
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  file(MAKE_DIRECTORY ${outdir})
  set(obj ${outdir}/${name}.o)
  set(bin ${outdir}/${name}.bin)
  set(cpp ${outdir}/${name}.cpp)
  add_custom_command(
    OUTPUT ${cpp}
    COMMAND ${VANTREL_CA65} -I ${srcdir} -o ${obj} ${src}
    COMMAND ${VANTREL_LD65} -C ${cfg} -o ${bin} ${obj}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${bin} -DOUTPUT=${cpp} -DSYMBOL=${symbol} -DHEADER=${ARG_HEADER}
            -P ${VANTREL_EMBED_SCRIPT}
    DEPENDS ${src} ${cfg} ${VANTREL_EMBED_SCRIPT}
    COMMENT "Assembling ${name}.s into the core"
    VERBATIM)
  target_sources(${target} PRIVATE ${cpp})
endfunction()
