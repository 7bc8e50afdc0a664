// Receiving BLE advertisements: a radio set up with bleConfig() hands back
// 32-byte payloads; fromRadioPayload un-frames one (bit order, whitening,
// CRC) and parsePdu decodes it. The payloads are those that
// examples/ble_beacon.js sends, as they would come off the radio.
'use strict';

const { fromRadioPayload, parsePdu } = require('tevra/advertising');

const received = [
  // Advertisement 1 on channel 38 (radio channel 26).
  [38, '29fb47a1bfbec272982595 82ce5cdd26bfb65ce3d49f9ffb25dbeafa52e447 00'],
  // Advertisement 2 on channel 39 (radio channel 80).
  [39, 'baf4375f84aa7cdac3ebc3 526ccf048fc65803ebc4687c85a0d7741b91 000000'],
  // Advertisement 2 again, with one bit changed by noise on the air.
  [39, 'baf4375f84aa7cdac3ebc3 526ccf048fc65803ebc4687c85a0d7741b90 000000'],
  // Advertisement 1 as sent on channel 37, but listened for on channel 38.
  [38, 'f3138f209920238eee0ce8 d279c071e70a67cde199a25c03c989105b3ddd1e 00'],
].map(([channel, text]) => [channel, Buffer.from(text.replace(/ /g, ''), 'hex')]);

const hex = (bytes) => bytes.toString('hex').match(/../g).join(' ');
const colons = (bytes) => bytes.toString('hex').match(/../g).join(':');

for (const [channel, payload] of received) {
  console.log(`\nChannel ${channel}: ${hex(payload)}`);
  const pdu = fromRadioPayload(payload, channel);
  if (pdu === null) {
    // Noise is normal on the air: a receiver drops such payloads.
    console.log('  CRC check failed: dropped');
    continue;
  }
  const ad = parsePdu(pdu);
  console.log(`  ${ad.type} from ${colons(ad.macAddress)}${ad.randomAddress ? ' (random)' : ''}`);
  if (ad.shortName !== null) console.log(`  name         ${ad.shortName}`);
  if (ad.batteryCharge) console.log(`  battery      ${ad.batteryCharge.data} %`);
  if (ad.temperature) console.log(`  temperature  ${ad.temperature.data.toFixed(2)} °C`);
  if (ad.url) console.log(`  URL          ${ad.url.data} (${ad.url.paLevel} dBm)`);
}
