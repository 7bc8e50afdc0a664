// The TLS model of the add-on's own thread-locals, which every call reads:
// initial-exec in the product (cmake/tevra_flags.cmake defines
// TEVRA_INITIAL_EXEC_TLS there), one thread-pointer-relative load per read.
// Given to each of them rather than to the whole compilation: a compiler-wide
// model would reach the C++ runtime's own thread-locals too (those of
// std::call_once), and a host that loads the shared runtime with a module
// (Bun, Deno) may by then have given them dynamic TLS, which the loader
// cannot turn static: the add-on would not load.
#pragma once

#ifdef TEVRA_INITIAL_EXEC_TLS
#define TEVRA_OWN_TLS [[gnu::tls_model("initial-exec")]]
#else
#define TEVRA_OWN_TLS
#endif
