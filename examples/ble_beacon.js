// A BLE beacon: the radio preset for BLE advertising, and the service data
// that its advertisements carry, printed as hex.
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
