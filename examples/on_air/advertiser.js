// A BLE advertiser on a transceiver wired to a Raspberry Pi (SPI0 chip
// select 0, CE on GPIO 25, IRQ on GPIO 24): a battery-and-temperature
// advertisement and an Eddystone URL in turn, every 100 ms, until Ctrl-C.
// A phone's BLE scanner app lists it. With --simulate: a simulated
// transceiver, and what it puts on air, for one second.
'use strict';

const { BatteryService, TemperatureService, UrlService } = require('tevra');
const { beacon } = require('tevra/advertising');
const { Transceiver, SimulatedAir } = require('tevra/transceiver');

const simulate = process.argv.includes('--simulate');

const battery = new BatteryService();
battery.data = 87; // percent
const temperature = new TemperatureService();
temperature.data = 23.45; // degrees Celsius
const url = new UrlService();
url.data = 'https://www.example.com/';
url.paLevel = -20; // transmit power at 0 m, dBm
const macAddress = 'c1:a2:a3:a4:a5:a6'; // or randomStaticAddress()

const frames = [
  beacon({ macAddress, shortName: 'tv', services: [battery, temperature] }),
  beacon({ macAddress, services: [url] }),
];

async function main() {
  const air = simulate ? new SimulatedAir() : null;
  const transceiver = await Transceiver.open(simulate
    ? { simulate: air }
    : { spi: '/dev/spidev0.0', ce: { line: 25 }, irq: { line: 24 } });
  const controller = new AbortController();
  process.once('SIGINT', () => controller.abort());
  if (simulate) setTimeout(() => controller.abort(), 1000);
  const { signal } = controller;
  const watching = simulate ? watch(air, signal) : null;
  console.log(`Advertising as ${macAddress}${simulate ? ' on a simulated air' : '; Ctrl-C stops'}`);
  try {
    await transceiver.advertise(frames, { intervalMs: 100, signal });
  } catch (error) {
    if (error.name !== 'AbortError') throw error; // Ctrl-C, or the simulated run's second
  } finally {
    await transceiver.close();
  }
  if (simulate) console.log(`${await watching} packets went on air`);
}

// The simulated air's packets until the signal aborts: the first six
// printed, all counted.
async function watch(air, signal) {
  let packets = 0;
  try {
    for await (const { channel, payload } of air.packets({ signal })) {
      packets += 1;
      if (packets <= 6) console.log(`on air: radio channel ${channel}  ${payload.toString('hex')}`);
    }
  } catch (error) {
    if (error.name !== 'AbortError') throw error;
  }
  return packets;
}

main();
