// A BLE scanner on a transceiver wired to a Raspberry Pi (SPI0 chip select
// 0, CE on GPIO 25, IRQ on GPIO 24): prints each advertiser it hears once,
// with its values, until Ctrl-C. With --simulate: a simulated transceiver,
// and a simulated advertiser on the same air to hear, for one second.
'use strict';

const { BatteryService } = require('tevra');
const { beacon } = require('tevra/advertising');
const { Transceiver, SimulatedAir } = require('tevra/transceiver');

const simulate = process.argv.includes('--simulate');
const colons = (bytes) => bytes.toString('hex').replace(/(..)(?!$)/g, '$1:');

async function main() {
  const controller = new AbortController();
  process.once('SIGINT', () => controller.abort());
  const { signal } = controller;
  const opened = [];
  let scanner;
  if (simulate) {
    const air = new SimulatedAir();
    scanner = await Transceiver.open({ simulate: air });
    const advertiser = await Transceiver.open({ simulate: air });
    opened.push(advertiser);
    const battery = new BatteryService();
    battery.data = 64;
    advertiser.advertise(beacon({ macAddress: 'c1:00:00:00:00:01', shortName: 'sim', services: [battery] }), { signal })
      .catch(() => {}); // its end: the signal's AbortError, or the close below
    setTimeout(() => controller.abort(), 1000);
  } else {
    scanner = await Transceiver.open({ spi: '/dev/spidev0.0', ce: { line: 25 }, irq: { line: 24 } });
  }
  opened.push(scanner);
  console.log(`Scanning channels 37, 38 and 39${simulate ? ' on a simulated air' : '; Ctrl-C stops'}`);
  const scanning = scanner.scan({ duplicates: false, signal });
  try {
    for await (const { channel, advertisement: ad } of scanning) {
      const values = [ad.shortName === null ? null : `name ${JSON.stringify(ad.shortName)}`,
        ad.batteryCharge && `battery ${ad.batteryCharge.data} %`,
        ad.temperature && `temperature ${ad.temperature.data.toFixed(2)} °C`,
        ad.url && `URL ${JSON.stringify(ad.url.data)}`].filter(Boolean);
      console.log(`channel ${channel}  ${colons(ad.macAddress)}  ${values.join(', ')}`);
    }
  } catch (error) {
    if (error.name !== 'AbortError') throw error; // Ctrl-C, or the simulated run's second
  } finally {
    await Promise.all(opened.map((transceiver) => transceiver.close()));
  }
  const { frames, noise, crcFailures } = scanning.stats;
  console.log(`${frames} frames passed the CRC; ${noise} noise, ${crcFailures} CRC failures dropped`);
}

main();
