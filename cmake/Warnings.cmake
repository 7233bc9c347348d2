# Project-wide warning flags; warnings become errors in CI.
add_compile_options(-Wall -Wextra)
if(VARNEL_WERROR)
  add_compile_options(-Werror)
endif()

