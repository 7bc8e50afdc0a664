/*
 * minimal_driver: the yardstick of the transceiver benchmarks. A one-thread
 * C program that drives two parts straight over spidev and the GPIO
 * character device, making the fewest system calls each operation needs,
 * written from the part's datasheet facts and the kernel's uAPI headers
 * alone. It runs under the test build's preload library, which serves
 * /dev/spidev0.0 (part A: CE gpiochip0:25, IRQ gpiochip0:24) and
 * /dev/spidev0.1 (part B: CE gpiochip0:22, IRQ gpiochip0:23) from simulated
 * parts on one air, the same devices bench/transceiver_syscalls.js gives
 * the package.
 *
 *   cc -O2 -std=c11 -o build/bench/minimal_driver bench/minimal_driver.c
 *   LD_PRELOAD=build/test/Release/libtevra_preload.so \
 *   TEVRA_PRELOAD_PARTS='spi=/dev/spidev0.0,ce=gpiochip0:25,irq=gpiochip0:24 \
 *     spi=/dev/spidev0.1,ce=gpiochip0:22,irq=gpiochip0:23' \
 *   build/bench/minimal_driver [ROUNDS [SECONDS]]
 *
 * (bench/transceiver_syscalls.js builds and runs it.) It prints one JSON
 * line: system calls per operation (every ioctl, read and poll it makes,
 * counted by the wrappers below), and, on part B, the latency from the
 * interrupt line's falling edge (the event's timestamp) to the code that
 * has the packet in hand, and the one-way throughput and process CPU per
 * packet of a stream of 32-byte packets without acknowledgement at 2 Mbps.
 *
 * What each operation does:
 *   configure        one message: every register, both flushes, the
 *                    status cleared, the config register read back last
 *   acknowledged     one message (payload write; the status read with it),
 *   send             CE high, CE low, one read of the IRQ event (blocking),
 *                    one message (the status cleared; its byte 0 says
 *                    "data sent" or "maximum retries")
 *   received packet  one read of the IRQ event, one message (payload
 *                    width), one message (payload, "data received"
 *                    cleared, FIFO status)
 *   advertising      per channel: one message (status cleared, RF channel,
 *   event            payload), CE high, CE low, one read of the IRQ event;
 *                    one message at the end clears the last "data sent"
 *   scan hop         CE low, one message (RF channel), CE high
 *   stream           the receiver keeps CE high; the sender keeps CE high
 *                    and its transmit FIFO filled, refilling it at each
 *                    "data sent"
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#define YARDSTICK_NAME "minimal_driver"
#include "yardstick.h"

enum {
  R_CONFIG = 0x00, R_EN_AA = 0x01, R_EN_RXADDR = 0x02, R_SETUP_AW = 0x03, R_RETRY = 0x04,
  R_RF_CH = 0x05, R_RF_SETUP = 0x06, R_STATUS = 0x07, R_RX_ADDR_P0 = 0x0A, R_RX_ADDR_P1 = 0x0B,
  R_TX_ADDR = 0x10, R_FIFO_STATUS = 0x17, R_DYNPD = 0x1C, R_FEATURE = 0x1D,
  C_READ = 0x00, C_RX_WIDTH = 0x60, C_RX_PAYLOAD = 0x61, C_TX_PAYLOAD = 0xA0,
  C_TX_NOACK = 0xB0, C_FLUSH_TX = 0xE1, C_FLUSH_RX = 0xE2,
  S_RX_DR = 0x40, S_TX_DS = 0x20, S_MAX_RT = 0x10, S_EVENTS = 0x70,
  CFG_CRC = 0x08, CFG_CRC2 = 0x04, CFG_PWR_UP = 0x02, CFG_PRIM_RX = 0x01,
  FIFO_RX_EMPTY = 0x01, S_TX_FULL = 0x01,
};

static void spin_us(unsigned us) {
  const uint64_t until = now_ns() + us * 1000u;
  while (now_ns() < until) {
  }
}

/* ---- a part: its bus and lines */

typedef struct {
  int spi, ce, irq;
  message m;
} part;

static void set_ce(part *p, int high) { set_line(p->ce, high); }

/* Blocks for the next falling edge of the interrupt line; its timestamp. */
static uint64_t wait_irq(part *p) {
  struct gpio_v2_line_event event;
  syscalls++;
  if (read(p->irq, &event, sizeof event) != (ssize_t)sizeof event) die("read IRQ event");
  return event.timestamp_ns;
}

static void open_part(part *p, int chip, const char *spi, unsigned ce, unsigned irq) {
  p->spi = open(spi, O_RDWR | O_CLOEXEC);
  if (p->spi < 0) die(spi);
  const uint8_t mode = SPI_MODE_0, bits = 8;
  const uint32_t speed = 8000000;
  syscalls += 3;
  if (ioctl(p->spi, SPI_IOC_WR_MODE, &mode) < 0 || ioctl(p->spi, SPI_IOC_WR_BITS_PER_WORD, &bits) < 0 ||
      ioctl(p->spi, SPI_IOC_WR_MAX_SPEED_HZ, &speed) < 0) {
    die("spidev setup");
  }
  p->ce = request_line(chip, ce, GPIO_V2_LINE_FLAG_OUTPUT);
  p->irq = request_line(chip, irq, GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_FALLING);
}

typedef struct {
  uint8_t config, auto_ack, retry, channel, rf_setup, address_width, feature, dynpd, width;
  uint8_t address[5];
} settings;

/* Every register, both FIFOs flushed, the events cleared and the config
 * register read back, in one message. With `rx`, the part listens. */
static void configure(part *p, const settings *s, int rx) {
  message *m = &p->m;
  msg_reset(m);
  const uint8_t config = (uint8_t)(s->config | CFG_PWR_UP | (rx ? CFG_PRIM_RX : 0));
  msg_write(m, R_CONFIG, config);
  msg_write(m, R_EN_AA, s->auto_ack);
  msg_write(m, R_EN_RXADDR, 0x03);
  msg_write(m, R_SETUP_AW, (uint8_t)(s->address_width - 2));
  msg_write(m, R_RETRY, s->retry);
  msg_write(m, R_RF_CH, s->channel);
  msg_write(m, R_RF_SETUP, s->rf_setup);
  msg_add(m, C_WRITE | R_RX_ADDR_P0, s->address, s->address_width);
  msg_add(m, C_WRITE | R_RX_ADDR_P1, s->address, s->address_width);
  msg_add(m, C_WRITE | R_TX_ADDR, s->address, s->address_width);
  for (uint8_t pipe = 0; pipe < 2; pipe++) msg_write(m, (uint8_t)(0x11 + pipe), s->width);
  msg_write(m, R_FEATURE, s->feature);
  msg_write(m, R_DYNPD, s->dynpd);
  msg_write(m, R_STATUS, S_EVENTS);
  msg_add(m, C_FLUSH_TX, NULL, 0);
  msg_add(m, C_FLUSH_RX, NULL, 0);
  const unsigned back = msg_add(m, C_READ | R_CONFIG, NULL, 1);
  msg_run(p->spi, m);
  if (m->rx[back + 1] != config) {
    fprintf(stderr, "minimal_driver: the config register read back 0x%02X\n", m->rx[back + 1]);
    exit(1);
  }
}

/* An acknowledged send; 0 when acknowledged, -1 after the retries. */
static int send_acked(part *p, const uint8_t *payload, unsigned n) {
  message *m = &p->m;
  msg_reset(m);
  msg_add(m, C_TX_PAYLOAD, payload, n);
  msg_run(p->spi, m);
  set_ce(p, 1);
  spin_us(15);
  set_ce(p, 0);
  wait_irq(p);
  msg_reset(m);
  const unsigned status = msg_write(m, R_STATUS, S_TX_DS | S_MAX_RT);
  msg_run(p->spi, m);
  if (m->rx[status] & S_TX_DS) return 0;
  msg_reset(m);
  msg_add(m, C_FLUSH_TX, NULL, 0);
  msg_run(p->spi, m);
  return -1;
}

/* The packets the receive FIFO holds (dynamic widths), read after an
 * interrupt: width, then payload + "data received" cleared + FIFO status,
 * again while the FIFO holds more. The number read. */
static int take_packets(part *p, uint8_t *last) {
  message *m = &p->m;
  int taken = 0;
  for (;;) {
    msg_reset(m);
    const unsigned width = msg_add(m, C_RX_WIDTH, NULL, 1);
    msg_run(p->spi, m);
    const uint8_t length = m->rx[width + 1];
    if (((m->rx[width] >> 1) & 7) == 7) return taken;
    if (length < 1 || length > 32) {
      msg_reset(m);
      msg_add(m, C_FLUSH_RX, NULL, 0);
      msg_write(m, R_STATUS, S_RX_DR);
      msg_run(p->spi, m);
      return taken;
    }
    msg_reset(m);
    const unsigned payload = msg_add(m, C_RX_PAYLOAD, NULL, length);
    msg_write(m, R_STATUS, S_RX_DR);
    const unsigned fifo = msg_add(m, C_READ | R_FIFO_STATUS, NULL, 1);
    msg_run(p->spi, m);
    memcpy(last, m->rx + payload + 1, length);
    taken++;
    if (m->rx[fifo + 1] & FIFO_RX_EMPTY) return taken;
  }
}

/* ---- figures */

typedef struct {
  long sum, min, max, n;
} tally;

static void count(tally *t, long value) {
  if (t->n == 0 || value < t->min) t->min = value;
  if (t->n == 0 || value > t->max) t->max = value;
  t->sum += value;
  t->n++;
}

static void print_tally(const char *name, const tally *t, const char *tail) {
  printf("\"%s\":{\"min\":%ld,\"max\":%ld,\"mean\":%.3f}%s", name, t->min, t->max,
         t->n ? (double)t->sum / (double)t->n : 0.0, tail);
}

static int compare_u64(const void *a, const void *b) {
  const uint64_t x = *(const uint64_t *)a, y = *(const uint64_t *)b;
  return x < y ? -1 : x > y;
}

static double cpu_us(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
         (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

static const settings kData = {
    .config = CFG_CRC | CFG_CRC2, .auto_ack = 0x3F, .retry = 0x03, .channel = 76,
    .rf_setup = 0x0E, /* 2 Mbps, 0 dBm */
    .address_width = 5, .feature = 0x05, /* dynamic payloads, dynamic ack */
    .dynpd = 0x3F, .width = 32, .address = {0xC2, 0xC3, 0xC4, 0xC5, 0xC6}};

/* BLE advertising: 1 Mbps, no auto-ack, no retransmit, CRC off, 4-byte
 * address, fixed width 32. */
static const settings kBle = {
    .config = 0, .auto_ack = 0, .retry = 0, .channel = 2, .rf_setup = 0x06,
    .address_width = 4, .feature = 0, .dynpd = 0, .width = 32,
    .address = {0x71, 0x91, 0x7D, 0x6B, 0x00}};

static const uint8_t kBleChannels[3] = {2, 26, 80};

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 20;
  const double seconds = argc > 2 ? atof(argv[2]) : 2.0;
  int chip = open("/dev/gpiochip0", O_RDWR | O_CLOEXEC);
  if (chip < 0) die("/dev/gpiochip0");
  part a, b;
  long before = syscalls;
  open_part(&a, chip, "/dev/spidev0.0", 25, 24);
  const long open_calls = syscalls - before;
  open_part(&b, chip, "/dev/spidev0.1", 22, 23);
  configure(&b, &kData, 1);
  set_ce(&b, 1);
  usleep(2000); /* start-up and settling */

  tally configure_calls = {0}, send_calls = {0}, receive_calls = {0}, advertise_calls = {0},
        hop_calls = {0};
  uint8_t payload[32], heard[32];
  for (int round = 0; round < rounds; round++) {
    before = syscalls;
    configure(&a, &kData, 0);
    count(&configure_calls, syscalls - before);
    if (round == 0) usleep(2000);
    const int length = snprintf((char *)payload, sizeof payload, "packet %d", round);
    before = syscalls;
    if (send_acked(&a, payload, (unsigned)length) != 0) {
      fprintf(stderr, "minimal_driver: send %d not acknowledged\n", round);
      return 1;
    }
    count(&send_calls, syscalls - before);
    before = syscalls;
    wait_irq(&b);
    if (take_packets(&b, heard) != 1 || memcmp(heard, payload, (size_t)length) != 0) {
      fprintf(stderr, "minimal_driver: packet %d not received\n", round);
      return 1;
    }
    count(&receive_calls, syscalls - before);
  }

  /* Latency: part A sends without acknowledgement; part B's edge to the
   * packet in hand. Part A's own event is taken afterwards. */
  enum { kLatencyRounds = 300 };
  static uint64_t latency[kLatencyRounds];
  message *m = &a.m;
  for (int round = 0; round < kLatencyRounds; round++) {
    memset(payload, 0, sizeof payload);
    memcpy(payload, &round, sizeof round);
    msg_reset(m);
    msg_write(m, R_STATUS, S_EVENTS);
    msg_add(m, C_TX_NOACK, payload, 32);
    msg_run(a.spi, m);
    set_ce(&a, 1);
    spin_us(15);
    set_ce(&a, 0);
    const uint64_t edge = wait_irq(&b);
    if (take_packets(&b, heard) != 1) {
      fprintf(stderr, "minimal_driver: latency packet %d not received\n", round);
      return 1;
    }
    latency[round] = now_ns() - edge;
    wait_irq(&a);
  }
  qsort(latency, kLatencyRounds, sizeof latency[0], compare_u64);

  /* The stream: A holds CE high and keeps its transmit FIFO filled; every
   * "data sent" is cleared and the FIFO topped up in one message. */
  msg_reset(m);
  msg_write(m, R_STATUS, S_EVENTS);
  msg_add(m, C_FLUSH_TX, NULL, 0);
  msg_run(a.spi, m);
  memset(payload, 0x55, sizeof payload);
  long sent = 0, received = 0;
  const long stream_before = syscalls;
  const double cpu_before = cpu_us();
  const uint64_t began = now_ns();
  const uint64_t until = began + (uint64_t)(seconds * 1e9);
  msg_reset(m);
  for (int i = 0; i < 3; i++) msg_add(m, C_TX_NOACK, payload, 32);
  msg_run(a.spi, m);
  sent += 3;
  set_ce(&a, 1);
  struct pollfd fds[2] = {{a.irq, POLLIN, 0}, {b.irq, POLLIN, 0}};
  uint64_t last = began;
  for (;;) {
    syscalls++;
    if (poll(fds, 2, 50) <= 0) break; /* the FIFO ran dry after the deadline */
    if (fds[1].revents & POLLIN) {
      wait_irq(&b);
      received += take_packets(&b, heard);
      last = now_ns();
    }
    if (fds[0].revents & POLLIN) {
      wait_irq(&a);
      msg_reset(m);
      msg_write(m, R_STATUS, S_TX_DS);
      if (now_ns() < until) {
        /* Byte 0 of the write: the status before it (a full FIFO ignores it). */
        const unsigned write = msg_add(m, C_TX_NOACK, payload, 32);
        msg_run(a.spi, m);
        if (!(m->rx[write] & S_TX_FULL)) sent++;
      } else {
        msg_run(a.spi, m);
      }
    }
  }
  const long stream_calls = syscalls - stream_before;
  const double elapsed_us = (double)(last - began) / 1e3;
  const double cpu = cpu_us() - cpu_before;
  set_ce(&a, 0);

  /* An advertising event on A (BLE settings) and a scan hop on B. */
  configure(&a, &kBle, 0);
  usleep(2000);
  memset(payload, 0xA5, sizeof payload);
  for (int round = 0; round < rounds; round++) {
    before = syscalls;
    for (int channel = 0; channel < 3; channel++) {
      msg_reset(m);
      msg_write(m, R_STATUS, S_TX_DS);
      msg_write(m, R_RF_CH, kBleChannels[channel]);
      msg_add(m, C_TX_PAYLOAD, payload, 32);
      msg_run(a.spi, m);
      set_ce(&a, 1);
      spin_us(15);
      set_ce(&a, 0);
      wait_irq(&a);
    }
    msg_reset(m);
    msg_write(m, R_STATUS, S_TX_DS);
    msg_run(a.spi, m);
    count(&advertise_calls, syscalls - before);
  }
  set_ce(&b, 0);
  configure(&b, &kBle, 1);
  set_ce(&b, 1);
  for (int round = 0; round < rounds; round++) {
    before = syscalls;
    set_ce(&b, 0);
    msg_reset(&b.m);
    msg_write(&b.m, R_RF_CH, kBleChannels[round % 3]);
    msg_run(b.spi, &b.m);
    set_ce(&b, 1);
    count(&hop_calls, syscalls - before);
  }
  set_ce(&a, 0);
  set_ce(&b, 0);

  printf("{\"rounds\":%d,\"open\":%ld,\"syscalls\":{", rounds, open_calls);
  print_tally("configure", &configure_calls, ",");
  print_tally("send", &send_calls, ",");
  print_tally("receive", &receive_calls, ",");
  print_tally("advertise", &advertise_calls, ",");
  print_tally("hop", &hop_calls, "},");
  printf("\"latencyUs\":{\"median\":%.1f,\"p90\":%.1f,\"p99\":%.1f},",
         (double)latency[kLatencyRounds / 2] / 1e3, (double)latency[kLatencyRounds * 9 / 10] / 1e3,
         (double)latency[kLatencyRounds * 99 / 100] / 1e3);
  printf("\"stream\":{\"sent\":%ld,\"received\":%ld,\"perSecond\":%.1f,\"cpuUsPerPacket\":%.2f,"
         "\"syscallsPerPacket\":%.2f}}\n",
         sent, received, (double)received * 1e6 / elapsed_us,
         received ? cpu / (double)received : 0.0,
         received ? (double)stream_calls / (double)received : 0.0);
  return 0;
}
