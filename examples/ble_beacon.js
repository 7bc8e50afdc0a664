// A BLE beacon, the whole road to the air: the radio preset for BLE
// advertising, the service data, the advertisements that carry it, and the
// payload to send on each advertising channel. examples/ble_receive.js
// decodes these payloads back.
'use strict';

const {
  bleConfig,
  CrcLength,
  DataRate,
  PaLevel,
  BatteryService,
  TemperatureService,
  UrlService,
} = require('tevra');
const { beacon, buildPdu } = require('tevra/advertising');

const hex = (bytes) => bytes.toString('hex').match(/../g).join(' ');
const nameOf = (enumeration, value) =>
  Object.keys(enumeration).find((name) => enumeration[name] === value);

const radio = bleConfig();
console.log('BLE radio preset');
console.log(`  channel         ${radio.channel}`);
console.log(`  data rate       ${nameOf(DataRate, radio.dataRate)}`);
console.log(`  PA level        ${nameOf(PaLevel, radio.paLevel)}`);
console.log(`  CRC             ${nameOf(CrcLength, radio.crcLength)}`);
console.log(`  address width   ${radio.addressLength} bytes`);
// Only the first addressLength bytes of an address go on air.
console.log(`  TX address      ${hex(radio.txAddress.subarray(0, radio.addressLength))}`);
console.log(`  auto-ack mask   0x${radio.autoAck.toString(16).padStart(2, '0')}`);
console.log(`  retries         ${radio.autoRetryCount}`);
console.log(`  payload length  ${radio.payloadLength} bytes`);

const battery = new BatteryService();
battery.data = 87; // percent

const temperature = new TemperatureService();
temperature.data = 23.45; // degrees Celsius, kept in hundredths

const url = new UrlService();
url.data = 'https://www.example.com/';
url.paLevel = -20; // transmit power at 0 m, dBm

console.log('\nService data');
console.log(`  battery      ${battery.data} %`);
console.log(`               ${hex(battery.buffer)}`);
console.log(`  temperature  ${temperature.data.toFixed(2)} °C`);
console.log(`               ${hex(temperature.buffer)}`);
console.log(`  URL          ${url.data} (${url.paLevel} dBm)`);
console.log(`               ${hex(url.buffer)}`);

// 31 bytes of advertising data fit a PDU, 21 of them the radio's 32-byte
// payload (beside the header, the address and the CRC): the sensor values go
// in one advertisement and the URL in a second, sent in turn.
// randomStaticAddress() makes a new address; a fixed one keeps this repeatable.
const macAddress = 'c1:a2:a3:a4:a5:a6';
const advertisements = [
  ['name, battery and temperature', { macAddress, shortName: 'tv', services: [battery, temperature] }],
  ['Eddystone-URL', { macAddress, services: [url] }],
];

for (const [number, [what, fields]] of advertisements.entries()) {
  const pdu = buildPdu(fields);
  console.log(`\nAdvertisement ${number + 1}: ${what} (${pdu.length - 8} of 21 bytes)`);
  console.log(`  PDU          ${hex(pdu)}`);
  for (const { channel, radioChannel, payload } of beacon(fields, { length: radio.payloadLength })) {
    console.log(`  channel ${channel}   radio channel ${String(radioChannel).padEnd(2)}  ${hex(payload)}`);
  }
}
console.log('\nTo send one: set radio.channel to the radio channel, then transmit its payload.');
