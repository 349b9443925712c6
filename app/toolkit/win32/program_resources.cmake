# The Windows program's resource script: the wizard's templates (app/res/),
# its pictures as bitmaps, the icon and the application manifest.
enable_language(RC)

# The bitmaps are the Qt toolkit's drawings, written by the Linux build's
# stbupgrade-gui-pictures (scripts/windows-build runs it before this build).
set(STB_PICTURES_DIR "" CACHE PATH "Folder of the wizard's bitmaps written by stbupgrade-gui-pictures")
set(STB_PICTURE_FILES connect.bmp select.bmp process.bmp row_images.bmp)
set(STB_PICTURE_PATHS)
foreach(picture ${STB_PICTURE_FILES})
  if(NOT EXISTS ${STB_PICTURES_DIR}/${picture})
    message(FATAL_ERROR "STB_PICTURES_DIR (${STB_PICTURES_DIR}) holds no ${picture}: run stbupgrade-gui-pictures "
                        "of a Linux build into it (scripts/windows-build does)")
  endif()
  list(APPEND STB_PICTURE_PATHS ${STB_PICTURES_DIR}/${picture})
endforeach()

# The icon from the desktop entry's drawing, in the sizes Windows shows.
find_program(STB_CONVERT NAMES convert REQUIRED)
set(STB_ICON ${CMAKE_CURRENT_BINARY_DIR}/stbupgrade-gui.ico)
add_custom_command(OUTPUT ${STB_ICON}
  COMMAND ${STB_CONVERT} -background none ${PROJECT_SOURCE_DIR}/packaging/stbupgrade-gui.svg
          -define icon:auto-resize=256,64,48,32,24,16 ${STB_ICON}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/stbupgrade-gui.svg
  COMMENT "Making the wizard's icon"
  VERBATIM)

set(STB_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/stbupgrade-gui.manifest)
set(STB_PROGRAM_RC ${CMAKE_CURRENT_BINARY_DIR}/program.rc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/program.rc.in ${STB_PROGRAM_RC} @ONLY)
set_source_files_properties(${STB_PROGRAM_RC} PROPERTIES
  OBJECT_DEPENDS "${STB_ICON};${STB_MANIFEST};${STB_PICTURE_PATHS};${PROJECT_SOURCE_DIR}/app/res/upgrade.rc;${PROJECT_SOURCE_DIR}/app/res/resource.h")
