// Run by ble_linux.test.js in a node with the preload library: the README's
// advertisement from the transceiver on /dev/spidev0.0 (with an IRQ line),
// heard by the older part on /dev/spidev1.1 (without one: polled), through
// the Linux backend. Prints what the scanner heard and its counts as JSON.
'use strict';

const { readmeFields, Transceiver } = require('./ble_air_fixture');
const { beacon } = require('../../../advertising');

async function main() {
  const advertiser = await Transceiver.open({
    spi: '/dev/spidev0.0', ce: { chip: 'gpiochip0', line: 25 }, irq: { chip: 'gpiochip0', line: 24 },
  });
  const scanner = await Transceiver.open({ spi: '/dev/spidev1.1', ce: { chip: 'gpiochip0', line: 6 } });
  const signal = AbortSignal.timeout(Number(process.argv[2]));
  // Both end at the signal with an AbortError.
  const ended = (error) => { if (error.name !== 'AbortError') throw error; };
  const advertising = advertiser.advertise(beacon(readmeFields()[0]), { intervalMs: 20, signal }).catch(ended);
  const scanning = scanner.scan({ signal });
  const heard = [];
  try {
    for await (const { channel, pdu } of scanning) heard.push({ channel, pdu: pdu.toString('hex') });
  } catch (error) {
    ended(error);
  }
  await advertising;
  await Promise.all([advertiser.close(), scanner.close()]);
  console.log(JSON.stringify({ heard, stats: scanning.stats }));
}

main();
