// npm start: BLE advertising on a simulated air, with the very code that
// drives a real radio. One simulated transceiver advertises two
// advertisements in turn, a second one scans; this shows what went on air
// and what the scanner decoded, for a few seconds (or the seconds given as
// the argument), then the counts.
'use strict';

const { BatteryService, TemperatureService, UrlService } = require('tevra');
const { beacon, CHANNELS } = require('tevra/advertising');
const { Transceiver, SimulatedAir } = require('tevra/transceiver');

const seconds = Number(process.argv[2] ?? 3);
const intervalMs = 200;
const hex = (bytes) => Buffer.from(bytes).toString('hex');
const colons = (bytes) => hex(bytes).replace(/(..)(?!$)/g, '$1:');
const bleChannel = (radioChannel) => CHANNELS.find((channel) => channel.radioChannel === radioChannel)?.index;

// The two advertisements: the sensor values, and a URL (together they would
// not fit the radio's 32-byte payload).
const battery = new BatteryService();
battery.data = 87;
const temperature = new TemperatureService();
temperature.data = 23.45;
const url = new UrlService();
url.data = 'https://www.example.com/';
url.paLevel = -20;
const macAddress = 'c1:a2:a3:a4:a5:a6';
const frames = [
  beacon({ macAddress, shortName: 'tv', services: [battery, temperature] }),
  beacon({ macAddress, services: [url] }),
];

function heard({ advertisement: ad }) {
  const values = [];
  if (ad.shortName !== null) values.push(`name ${JSON.stringify(ad.shortName)}`);
  if (ad.batteryCharge) values.push(`battery ${ad.batteryCharge.data} %`);
  if (ad.temperature) values.push(`temperature ${ad.temperature.data.toFixed(2)} °C`);
  if (ad.url) values.push(`URL ${ad.url.data}`);
  return `${colons(ad.macAddress)}  ${values.join(', ')}`;
}

async function main() {
  const air = new SimulatedAir();
  const advertiser = await Transceiver.open({ simulate: air });
  const scanner = await Transceiver.open({ simulate: air });
  try {
    await show(air, advertiser, scanner);
  } finally {
    await advertiser.close();
    await scanner.close();
  }
  console.log('\nThe same with a radio on /dev/spidev0.0 (CE on GPIO 25, IRQ on GPIO 24):');
  console.log('  npx tevra advertise --spi /dev/spidev0.0 --ce 25 --irq 24 --mac c1:a2:a3:a4:a5:a6 --name tv --battery 87 --temperature 23.45');
  console.log('  npx tevra scan --spi /dev/spidev0.0 --ce 25 --irq 24');
  console.log('(a phone\'s BLE scanner app sees the advertiser too)');
}

async function show(air, advertiser, scanner) {
  const signal = AbortSignal.timeout(seconds * 1000);
  const start = process.hrtime.bigint();
  const at = (time) => `${(Number(time - start) / 1e9).toFixed(3).padStart(5)} s`;

  console.log(`Two simulated transceivers on one simulated air, for ${seconds} s: one advertises`);
  console.log(`two advertisements in turn every ${intervalMs} ms, the other scans. Each line is a`);
  console.log('payload sent on a BLE channel (with its radio channel) or an advertisement heard.\n');
  console.log('   time  what   channel        the payload, or what the scanner decoded');

  let sent = 0;
  const watching = new AbortController();
  const onAir = (async () => {
    try {
      for await (const { time, channel, payload } of air.packets({ signal: watching.signal })) {
        sent += 1;
        console.log(`${at(time)}  sent   ${bleChannel(channel)} (radio ${String(channel).padEnd(2)})  ${hex(payload)}`);
      }
    } catch (error) {
      if (error.name !== 'AbortError') throw error; // the end of the show
    }
  })();
  // The signal's end: both reject with an AbortError.
  const ended = (error) => { if (error.name !== 'AbortError') throw error; };
  const advertising = advertiser.advertise(frames, { intervalMs, signal }).catch(ended);
  const scanning = scanner.scan({ signal });
  try {
    for await (const advertisement of scanning) {
      console.log(`${at(advertisement.time)}  heard  ${advertisement.channel}             ${heard(advertisement)}`);
    }
  } catch (error) {
    ended(error);
  }
  await advertising;
  // The last event's packets come to the watcher in this turn of the event loop.
  await new Promise((resolve) => setImmediate(resolve));
  watching.abort();
  await onAir;

  const { frames: decoded, noise, crcFailures } = scanning.stats;
  console.log(`\n${sent} packets went on air: ${sent / 3} advertising events, each on the three channels.`);
  console.log(`The scanner, on one channel at a time, decoded ${decoded} of them; it dropped`);
  console.log(`${noise} noise payloads and ${crcFailures} that failed the CRC.`);
}

main();
