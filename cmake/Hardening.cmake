# Hardening of everything built here (the token library and the application): stack canaries,
# checked libc calls where the optimiser can see buffer sizes, a read-only relocation table bound
# at load time, and no executable stack.
add_compile_options(-fstack-protector-strong)
# _FORTIFY_SOURCE needs optimisation (it warns without), so only optimised builds get it.
add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
add_link_options(-Wl,-z,relro,-z,now -Wl,-z,noexecstack)
