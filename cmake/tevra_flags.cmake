# The build policy of every C++ target of the package, in one place: the
# warnings (all of them errors), no exceptions or RTTI, hidden visibility,
# the sanitizers (TEVRA_SANITIZE), and for the add-on's own code the TLS
# model and link-time optimisation (tevra_module_policy).

# Compiler settings shared by the add-on, the native test suites and the
# fuzzing harnesses.
function(tevra_apply_flags target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Werror
    -fno-exceptions -fno-rtti -fvisibility=hidden -fvisibility-inlines-hidden)
  if(TEVRA_SANITIZE)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(TEVRA_SANITIZE_THREAD)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()

# Decides TEVRA_TLS_MODEL and TEVRA_LTO for the add-on's modules; called
# once by the top-level CMakeLists.txt.
#
# The per-thread state (constructor table, wrapped-record registry, record
# pool, the construction flag) is read on every call: in the initial-exec
# model each read is one thread-pointer-relative load instead of a
# __tls_get_addr call. TEVRA_INITIAL_EXEC_TLS gives those thread-locals that
# model (addon/tls_model.h), and no others: -ftls-model would give it to the
# C++ runtime's thread-locals as well, which a host that loads the shared
# runtime itself (Bun, Deno) may already hold in dynamic TLS, so that the
# add-on would not load. Each add-on then takes its thread-locals, about a
# hundred bytes, from the static TLS space that the loader keeps spare for
# libraries opened later (and sets DF_STATIC_TLS). The test variant keeps the
# default model: its fault plans take some 4 KiB of thread-locals, more than
# that spare space.
#
# The product is built with link-time optimisation, so that the small record
# operations of radio/ and ble/ inline into the callbacks that call them. The
# exports' order rests on their keys, not on the order in which the static
# registrations run, which link-time optimisation may change. A source build
# asks the compiler first (a Clang without a linker plugin, say, cannot do it
# and builds without). The prebuild toolchains are Debian's GCC, which can;
# CMake's check could not run under them anyway, since its test project does
# not get the definitions that scripts/prebuild.js passes.
macro(tevra_decide_module_policy)
  set(TEVRA_TLS_MODEL "")
  if(NOT TEVRA_TEST_BUILD)
    set(TEVRA_TLS_MODEL TEVRA_INITIAL_EXEC_TLS)
  endif()
  set(TEVRA_LTO OFF)
  if(TEVRA_PREBUILD_SYSROOT AND NOT TEVRA_TEST_BUILD AND NOT TEVRA_SANITIZE)
    set(TEVRA_LTO ON)
  elseif(NOT TEVRA_TEST_BUILD AND NOT TEVRA_SANITIZE)
    include(CheckIPOSupported)
    check_ipo_supported(RESULT TEVRA_LTO LANGUAGES CXX)
  endif()
endmacro()

# The flags, the TLS model and link-time optimisation of one target of the
# add-on's own code.
function(tevra_module_policy target)
  tevra_apply_flags(${target})
  target_compile_definitions(${target} PRIVATE ${TEVRA_TLS_MODEL})
  set_property(TARGET ${target} PROPERTY INTERPROCEDURAL_OPTIMIZATION ${TEVRA_LTO})
endfunction()
