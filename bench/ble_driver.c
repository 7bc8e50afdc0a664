/*
 * ble_driver: the yardstick of the BLE schedule benchmark (bench/ble_air.js).
 * A one-thread C program that advertises or scans the way a minimal driver
 * would, straight over spidev and the GPIO character device, timed by
 * clock_nanosleep, from the part's datasheet facts and the kernel's uAPI
 * headers alone. It runs under the test build's preload library, on the
 * same served devices as the package's run, and prints one JSON line.
 *
 *   ble_driver advertise EVENTS INTERVAL_MS   part A: /dev/spidev0.0, CE 25, IRQ 24
 *   ble_driver scan HOPS DWELL_MS             part B: /dev/spidev0.1, CE 22
 *
 * advertise: each event, per channel (radio channels 2, 26, 80): one
 *   message (status cleared, RF channel, payload), CE high, 15 us, CE low,
 *   one read of the IRQ event; one message at the end clears the last
 *   "data sent". The next event comes INTERVAL_MS plus a random 0 to 10 ms
 *   after this one was due. Prints the process CPU per event.
 * scan: receive mode; each hop after DWELL_MS: CE low, one message (RF
 *   channel), CE high. The CE trace (bench/ce_trace.c) times the hops.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#define YARDSTICK_NAME "ble_driver"
#include "yardstick.h"

enum {
  R_CONFIG = 0x00, R_EN_AA = 0x01, R_EN_RXADDR = 0x02, R_SETUP_AW = 0x03, R_RETRY = 0x04,
  R_RF_CH = 0x05, R_RF_SETUP = 0x06, R_STATUS = 0x07, R_RX_ADDR_P0 = 0x0A, R_TX_ADDR = 0x10,
  R_RX_PW_P0 = 0x11, R_DYNPD = 0x1C, R_FEATURE = 0x1D,
  C_TX_PAYLOAD = 0xA0, C_FLUSH_TX = 0xE1, C_FLUSH_RX = 0xE2,
  S_TX_DS = 0x20, S_EVENTS = 0x70, CFG_PWR_UP = 0x02, CFG_PRIM_RX = 0x01,
};

static const uint8_t kChannels[3] = {2, 26, 80};
static const uint8_t kAddress[4] = {0x71, 0x91, 0x7D, 0x6B};

static void sleep_until(uint64_t ns) {
  struct timespec t = {(time_t)(ns / 1000000000u), (long)(ns % 1000000000u)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL) == EINTR) {
  }
}

static double cpu_us(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
         (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

/* BLE's settings: 1 Mbps, 0 dBm, no auto-ack, no retransmit, CRC off,
 * 4-byte address, fixed width 32; powered up, `rx` the primary receiver. */
static void configure(int spi, message *m, int rx) {
  msg_reset(m);
  msg_write(m, R_CONFIG, (uint8_t)(CFG_PWR_UP | (rx ? CFG_PRIM_RX : 0)));
  msg_write(m, R_EN_AA, 0);
  msg_write(m, R_EN_RXADDR, 1);
  msg_write(m, R_SETUP_AW, 2);
  msg_write(m, R_RETRY, 0);
  msg_write(m, R_RF_CH, kChannels[0]);
  msg_write(m, R_RF_SETUP, 0x06);
  msg_add(m, C_WRITE | R_RX_ADDR_P0, kAddress, 4);
  msg_add(m, C_WRITE | R_TX_ADDR, kAddress, 4);
  msg_write(m, R_RX_PW_P0, 32);
  msg_write(m, R_FEATURE, 0);
  msg_write(m, R_DYNPD, 0);
  msg_write(m, R_STATUS, S_EVENTS);
  msg_add(m, C_FLUSH_TX, NULL, 0);
  msg_add(m, C_FLUSH_RX, NULL, 0);
  msg_run(spi, m);
  usleep(1600); /* crystal start-up */
}

static void advertise(int chip, int events, double interval_ms) {
  static message m;
  const int spi = open("/dev/spidev0.0", O_RDWR | O_CLOEXEC);
  if (spi < 0) die("/dev/spidev0.0");
  const int ce = request_line(chip, 25, GPIO_V2_LINE_FLAG_OUTPUT);
  const int irq = request_line(chip, 24, GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_FALLING);
  configure(spi, &m, 0);
  uint8_t payload[32];
  memset(payload, 0xA5, sizeof payload);
  const double cpu_before = cpu_us();
  uint64_t due = now_ns();
  for (int event = 0; event < events; event++) {
    sleep_until(due);
    for (int channel = 0; channel < 3; channel++) {
      msg_reset(&m);
      msg_write(&m, R_STATUS, S_TX_DS);
      msg_write(&m, R_RF_CH, kChannels[channel]);
      msg_add(&m, C_TX_PAYLOAD, payload, 32);
      msg_run(spi, &m);
      set_line(ce, 1);
      const uint64_t pulse = now_ns() + 15000;
      while (now_ns() < pulse) {
      }
      set_line(ce, 0);
      struct gpio_v2_line_event edge;
      if (read(irq, &edge, sizeof edge) != (ssize_t)sizeof edge) die("read IRQ event");
    }
    msg_reset(&m);
    msg_write(&m, R_STATUS, S_TX_DS);
    msg_run(spi, &m);
    due += (uint64_t)(interval_ms * 1e6) + (uint64_t)(rand() % 10001) * 1000u;
  }
  printf("{\"events\":%d,\"cpuUsPerEvent\":%.1f}\n", events, (cpu_us() - cpu_before) / events);
}

static void scan(int chip, int hops, double dwell_ms) {
  static message m;
  const int spi = open("/dev/spidev0.1", O_RDWR | O_CLOEXEC);
  if (spi < 0) die("/dev/spidev0.1");
  const int ce = request_line(chip, 22, GPIO_V2_LINE_FLAG_OUTPUT);
  configure(spi, &m, 1);
  set_line(ce, 1);
  uint64_t due = now_ns();
  for (int hop = 1; hop <= hops; hop++) {
    due += (uint64_t)(dwell_ms * 1e6);
    sleep_until(due);
    set_line(ce, 0);
    msg_reset(&m);
    msg_write(&m, R_RF_CH, kChannels[hop % 3]);
    msg_run(spi, &m);
    set_line(ce, 1);
  }
  set_line(ce, 0);
  printf("{\"hops\":%d}\n", hops);
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: ble_driver advertise EVENTS INTERVAL_MS | scan HOPS DWELL_MS\n");
    return 2;
  }
  const int chip = open("/dev/gpiochip0", O_RDWR | O_CLOEXEC);
  if (chip < 0) die("/dev/gpiochip0");
  if (strcmp(argv[1], "advertise") == 0) advertise(chip, atoi(argv[2]), atof(argv[3]));
  else scan(chip, atoi(argv[2]), atof(argv[3]));
  return 0;
}
