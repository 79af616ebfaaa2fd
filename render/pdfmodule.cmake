# Records what a build (or an install) made of a module: MODULE.id holds
# the module's size in bytes and the SHA-256 of its bytes, which the
# program checks before it loads the module (platform/module.h).
#   cmake -DMODULE=path/to/module.so -P render/pdfmodule.cmake
if(NOT DEFINED MODULE)
  message(FATAL_ERROR "MODULE is not set")
endif()
file(SIZE "${MODULE}" module_size)
file(SHA256 "${MODULE}" module_sum)
file(WRITE "${MODULE}.id" "${module_size} ${module_sum}\n")
