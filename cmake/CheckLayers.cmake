# Fails when a source includes a header of a layer above its own.
#   cmake -DSOURCE_DIR=<tree> [-DSTAMP=<file>] -P CheckLayers.cmake
# Layers from the bottom: mci and sys, then vcl, then packs, then the window
# (Unit1) and the program entry (app). A layer may include its own headers and
# those of the layers below it, never those above.
cmake_minimum_required(VERSION 3.22)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckLayers: SOURCE_DIR is not set")
endif()

set(allowed_mci   mci)
set(allowed_sys   sys)
set(allowed_vcl   vcl mci sys)
set(allowed_packs packs vcl mci sys)
set(allowed_Unit1 Unit1 packs vcl mci sys)
set(allowed_app   app Unit1 packs vcl mci sys)
set(known mci sys vcl packs Unit1 app)

set(dirs mci platform/mci sys platform/sys vcl platform/vcl packs platform/packs
         Unit1 Unit1 app app)
set(failures "")
list(LENGTH dirs n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET dirs ${i} layer)
  list(GET dirs ${j} dir)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${dir}/*.h ${SOURCE_DIR}/${dir}/*.cpp)
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z0-9_]+)/.*$" "\\1" target "${line}")
      if(target IN_LIST known AND NOT target IN_LIST allowed_${layer})
        file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
        string(STRIP "${line}" line)
        string(APPEND failures "  ${rel}: ${line} (layer ${layer} may include only: ${allowed_${layer}})\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "Includes against the layer order:\n${failures}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()
