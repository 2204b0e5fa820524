# Fails when a source includes a header of a layer above its own.
#   cmake -DSOURCE_DIR=<tree> [-DSTAMP=<file>] -P CheckLayers.cmake
# Layers from the bottom: mci and sys, then vcl, then packs, then the window
# (Unit1) and the program entry (app). A layer may include its own headers and
# those of the layers below it, never those above. Headers of the tree are
# named by their path from the top of the tree ("platform/vcl/Forms.h",
# "Unit1/Unit1.h"), or by their bare name from beside the including file; a
# path that climbs out of the including file's folder ("../") is refused, as
# it would hide which layer it reaches.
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
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" path "${line}")
      set(target "")
      set(why "")
      if(path MATCHES "(^|/)\\.\\.(/|$)")
        set(why "a path that climbs out of its folder")
      elseif(path MATCHES "^platform/(mci|sys|vcl|packs)/")
        set(target ${CMAKE_MATCH_1})
      elseif(path MATCHES "^(Unit1|app)/")
        set(target ${CMAKE_MATCH_1})
      endif()
      if(target AND NOT target IN_LIST allowed_${layer})
        set(why "layer ${layer} may include only: ${allowed_${layer}}")
      endif()
      if(why)
        file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
        string(STRIP "${line}" line)
        string(APPEND failures "  ${rel}: ${line} (${why})\n")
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
