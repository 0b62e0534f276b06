# Data files (factory defaults, host-name lists, ...) are compiled into the
# program so that a firmware image is one binary with no loose data to lose.

function(_embed_hex out_var file)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  set(${out_var} "${hex}" PARENT_SCOPE)
endfunction()

# embed_files(OUT SYMBOL FILES...): one NUL-terminated text, the files in order.
function(embed_files out symbol)
  set(body "")
  foreach(f ${ARGN})
    _embed_hex(hex ${f})
    string(APPEND body "${hex}0x0a,\n")
  endforeach()
  file(WRITE ${out}.tmp
    "// generated from the data files; do not edit\n"
    "extern const char ${symbol}[];\n"
    "const char ${symbol}[] = {\n${body}0x00};\n")
  file(COPY_FILE ${out}.tmp ${out} ONLY_IF_DIFFERENT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARGN})
endfunction()

# embed_named_files(OUT FILES...): a table of (name, text) looked up with
# embedded_data("folder/name.txt"); see platform/backend/data.h.
function(embed_named_files out)
  set(arrays "")
  set(rows "")
  set(i 0)
  foreach(f ${ARGN})
    _embed_hex(hex ${f})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${f})
    string(REPLACE "/data/" "/" rel "${rel}")
    string(APPEND arrays "static const char d${i}[] = {${hex}0x00};\n")
    string(APPEND rows "  {\"${rel}\", d${i}, sizeof d${i} - 1},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  file(WRITE ${out}.tmp
    "// generated from the data files; do not edit\n"
    "#include \"platform/backend/data.h\"\n"
    "${arrays}"
    "const EmbeddedFile embedded_files[] = {\n${rows}  {nullptr, nullptr, 0}};\n")
  file(COPY_FILE ${out}.tmp ${out} ONLY_IF_DIFFERENT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARGN})
endfunction()
