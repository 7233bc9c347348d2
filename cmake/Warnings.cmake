# Project-wide warning flags; warnings become errors in CI. Third-party headers (Qt, GoogleTest,
# Google Benchmark, OpenSSL) come in as system headers and are not checked.
add_compile_options(-Wall -Wextra -Wshadow $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
if(VARNEL_WERROR)
  add_compile_options(-Werror)
endif()
