/* Linked into the prebuilt binaries only. They link against an older glibc
   than the one that the toolchain's static libstdc++ and libgcc were built
   with, and those archives refer to three newer glibc symbols, each on a
   path that this add-on never takes or for which a fallback is correct.
   Each stands in here, hidden, so that no binary asks the host's glibc for
   it. */
#include <stdlib.h>

#define HIDDEN __attribute__((visibility("hidden")))

struct dl_find_object;

/* glibc 2.32. libstdc++ skips atomic operations on shared counts while this
   says the process is single-threaded; 0 always takes the atomic path. */
HIDDEN char __libc_single_threaded = 0;

/* glibc 2.36. Only std::random_device calls it; the add-on makes none. */
HIDDEN unsigned int arc4random(void) { abort(); }

/* glibc 2.35. The unwinder's lookup of the frame tables, reached only when
   a C++ exception is thrown, which the add-on (built without exceptions)
   never does: "not found" makes such a throw end the process. */
HIDDEN int _dl_find_object(void *address, struct dl_find_object *result) {
  (void)address;
  (void)result;
  return -1;
}
