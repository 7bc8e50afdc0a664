/*
 * What the C yardsticks (minimal_driver.c, ble_driver.c) share: failing with
 * the program's name, the monotonic clock, one spidev message of several
 * commands, and GPIO lines requested from the character device. Every
 * ioctl these make is counted in `syscalls`.
 *
 * Define YARDSTICK_NAME (the program's name, also the lines' consumer)
 * before including it.
 */
#ifndef TEVRA_BENCH_YARDSTICK_H
#define TEVRA_BENCH_YARDSTICK_H

#include <errno.h>
#include <linux/gpio.h>
#include <linux/spi/spidev.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>

/* The command bytes the messages below need. */
enum { C_WRITE = 0x20, C_NOP = 0xFF };

static long syscalls; /* every ioctl, read and poll made */

static inline void die(const char *what) {
  fprintf(stderr, YARDSTICK_NAME ": %s: %s\n", what, strerror(errno));
  exit(1);
}

static inline uint64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

/* ---- one message of several commands, chip select released between them */

typedef struct {
  uint8_t tx[512], rx[512];
  struct spi_ioc_transfer transfers[32];
  unsigned used, count;
} message;

static inline void msg_reset(message *m) {
  m->used = 0;
  m->count = 0;
}

/* Adds a command byte and `n` data bytes (NULL: clock out n bytes); the
 * offset of its reply (byte 0 the status). */
static inline unsigned msg_add(message *m, uint8_t command, const uint8_t *data, unsigned n) {
  const unsigned at = m->used;
  m->tx[at] = command;
  if (data)
    memcpy(m->tx + at + 1, data, n);
  else
    memset(m->tx + at + 1, C_NOP, n);
  struct spi_ioc_transfer *t = &m->transfers[m->count++];
  memset(t, 0, sizeof *t);
  t->tx_buf = (uint64_t)(uintptr_t)(m->tx + at);
  t->rx_buf = (uint64_t)(uintptr_t)(m->rx + at);
  t->len = n + 1;
  t->cs_change = 1;
  m->used += n + 1;
  return at;
}

static inline unsigned msg_write(message *m, uint8_t reg, uint8_t value) {
  return msg_add(m, (uint8_t)(C_WRITE | reg), &value, 1);
}

static inline void msg_run(int spi, message *m) {
  m->transfers[m->count - 1].cs_change = 0;
  syscalls++;
  if (ioctl(spi, SPI_IOC_MESSAGE(m->count), m->transfers) < 0) die("SPI_IOC_MESSAGE");
}

/* ---- GPIO lines */

static inline int request_line(int chip, unsigned offset, uint64_t flags) {
  struct gpio_v2_line_request request;
  memset(&request, 0, sizeof request);
  request.offsets[0] = offset;
  request.num_lines = 1;
  request.config.flags = flags;
  strcpy(request.consumer, YARDSTICK_NAME);
  syscalls++;
  if (ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &request) < 0) die("GPIO_V2_GET_LINE_IOCTL");
  return request.fd;
}

static inline void set_line(int line, int high) {
  struct gpio_v2_line_values values;
  values.bits = high ? 1u : 0u;
  values.mask = 1u;
  syscalls++;
  if (ioctl(line, GPIO_V2_LINE_SET_VALUES_IOCTL, &values) < 0) die("GPIO_V2_LINE_SET_VALUES");
}

#endif
