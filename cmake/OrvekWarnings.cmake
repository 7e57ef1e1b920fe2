# orvek_warnings: the warning set every orvek target is built with.
add_library(orvek_warnings INTERFACE)
target_compile_options(orvek_warnings INTERFACE -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Wold-style-cast)
if(ORVEK_WERROR)
  target_compile_options(orvek_warnings INTERFACE -Werror)
endif()

# orvek_target_defaults(<target>): C++20, the project warnings and the dispatch switch, kept
# private to orvek.
function(orvek_target_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:orvek_warnings>)
  if(NOT ORVEK_RUNTIME_DISPATCH)
    target_compile_definitions(${target} PRIVATE ORVEK_NO_DISPATCH)
  endif()
endfunction()
