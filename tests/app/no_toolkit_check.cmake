# Fails when one of FILES (a comma-separated list) names a toolkit: a Qt or Win32 type,
# header or namespace, or a file of one toolkit's implementation. Run with
# cmake -DFILES=... -P no_toolkit_check.cmake.
set(patterns
  "#[ \t]*include[ \t]*<Q"
  "[^A-Za-z0-9_]Q[A-Z][A-Za-z]+[^A-Za-z0-9_]"
  "Qt::"
  "Q_[A-Z]+"
  "tkqt::"
  "toolkit/qt/"
  "toolkit/win32/"
  "#[ \t]*include[ \t]*<(windows|commctrl|commdlg|winuser)\\.h>"
  "[^A-Za-z0-9_](HWND|HINSTANCE|WPARAM|LPARAM|LRESULT|UINT|DWORD|LPCSTR|LPCWSTR|PROPSHEETPAGE|NMHDR)[^A-Za-z0-9_]")
set(found "")
string(REPLACE "," ";" files "${FILES}")
foreach(file IN LISTS files)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "no such file: ${file}")
  endif()
  file(STRINGS "${file}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    foreach(pattern IN LISTS patterns)
      # Padded so that a name at either end of the line is matched too.
      if(" ${line} " MATCHES "${pattern}")
        string(APPEND found "${file}:${number}: ${line}\n")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "toolkit names in toolkit-free files:\n${found}")
endif()
list(LENGTH files count)
message(STATUS "no toolkit named in ${count} files")
