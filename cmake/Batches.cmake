# Compiling sources in batches: one generated file that includes about thirty-two of them, so that
# the heavy headers they share are parsed once per batch instead of once per source. At -O0 under
# the sanitizers that takes a half to a third of the time; batches of thirty-two instead of sixteen
# take another tenth off the optimised core and a twentieth off the sanitized tree, and still keep
# a dozen cores busy.
# CMake's own unity build is not used because its batch files include the sources by absolute
# path, so the compiler cache, keyed relative to the checkout, would miss in every clone in
# another folder; these batches include them relative to an include directory of the target.
# Sources of one batch share one translation unit: two files may not both define a helper of
# internal linkage under one name (see scripts/check-batches.py).
set(VORNAK_BATCH_SIZE 32)

# vornak_batch_sources(<out> <label> <base> <sources...>): the sources as batch files in
# <build folder>/batches/<label>_<n>.cpp, each including its sources relative to <base>. A batch
# is written only when its text changes, so that a new configure run does not compile it again.
# Fewer than two sources are returned as they are.
function(vornak_batch_sources out label base)
  set(sources ${ARGN})
  list(LENGTH sources count)
  if(count LESS 2)
    set(${out} ${sources} PARENT_SCOPE)
    return()
  endif()
  list(SORT sources)
  math(EXPR batches "(${count} + ${VORNAK_BATCH_SIZE} - 1) / ${VORNAK_BATCH_SIZE}")
  set(result)
  foreach(batch RANGE 1 ${batches})
    # Batches of even size: 17 files make batches of 9 and 8, not 16 and 1.
    math(EXPR first "(${batch} - 1) * ${count} / ${batches}")
    math(EXPR last "${batch} * ${count} / ${batches} - 1")
    set(text "// Generated: a batch of the sources of ${label}.\n")
    foreach(index RANGE ${first} ${last})
      list(GET sources ${index} source)
      file(RELATIVE_PATH relative ${base} ${source})
      string(APPEND text "#include \"${relative}\"\n")
    endforeach()
    set(batch_file ${CMAKE_CURRENT_BINARY_DIR}/batches/${label}_${batch}.cpp)
    file(CONFIGURE OUTPUT ${batch_file} CONTENT "${text}" @ONLY)
    list(APPEND result ${batch_file})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
