/*
 * ce_trace: a preload for bench/ble_air.js that times every change of a
 * GPIO output line. Put it before the test build's preload library
 * (LD_PRELOAD="ce_trace.so libtevra_preload.so"): its ioctl notes the time
 * (CLOCK_MONOTONIC, on entry) and the value of each
 * GPIO_V2_LINE_SET_VALUES_IOCTL, then hands the call on. At exit it writes
 * "ns fd value" lines to the file named by BLE_CE_TRACE.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <linux/gpio.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);

enum { kCapacity = 1 << 18 };
static struct {
  uint64_t ns;
  int fd;
  int value;
} changes[kCapacity];
static atomic_size_t count;

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void *arg = va_arg(args, void *);
  va_end(args);
  static ioctl_fn next;
  if (next == NULL) next = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
  if (request == GPIO_V2_LINE_SET_VALUES_IOCTL) {
    const size_t at = atomic_fetch_add(&count, 1);
    if (at < kCapacity) {
      struct timespec t;
      clock_gettime(CLOCK_MONOTONIC, &t);
      changes[at].ns = (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
      changes[at].fd = fd;
      changes[at].value = (int)(((const struct gpio_v2_line_values *)arg)->bits & 1u);
    }
  }
  return next(fd, request, arg);
}

__attribute__((destructor)) static void write_trace(void) {
  const char *path = getenv("BLE_CE_TRACE");
  if (path == NULL) return;
  FILE *file = fopen(path, "w");
  if (file == NULL) return;
  const size_t n = count < kCapacity ? count : kCapacity;
  for (size_t i = 0; i < n; i++) fprintf(file, "%llu %d %d\n", (unsigned long long)changes[i].ns, changes[i].fd, changes[i].value);
  fclose(file);
}
