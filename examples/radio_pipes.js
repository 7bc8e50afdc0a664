// Receive pipes and addresses of a radio configuration.
'use strict';

const { RadioConfig } = require('tevra');

const hex = (bytes) => bytes.toString('hex').match(/../g).join(' ');

const radio = new RadioConfig();
radio.txAddress = Buffer.from([0xa1, 0xb2, 0xc3, 0xd4, 0xe5]);
console.log(`TX address  ${hex(radio.txAddress)}`);

// Pipe 0 listens on the TX address, to receive the acknowledgements.
radio.setRxAddress(0, radio.txAddress);
// Pipe 1 has a full five-byte address.
radio.setRxAddress(1, Buffer.from([0x01, 0x02, 0x03, 0x04, 0x05]));
// Pipes 2 to 7 have one byte of their own and share the other four with pipe 1.
radio.setRxAddress(2, Buffer.from([0x22]));
radio.setRxAddress(3, Buffer.from([0x33]));

console.log('\nReceive pipes');
for (let pipe = 0; pipe < 8; pipe += 1) {
  const state = radio.isRxPipeEnabled(pipe) ? 'open  ' : 'closed';
  console.log(`  pipe ${pipe}  ${state}  ${hex(radio.getRxAddress(pipe))}`);
}

// Closing a pipe keeps its address.
radio.closeRxPipe(3);
const open = [0, 1, 2, 3, 4, 5, 6, 7].filter((pipe) => radio.isRxPipeEnabled(pipe));
console.log(`\nAfter closing pipe 3, open pipes: ${open.join(', ')}`);
console.log(`Pipe 3 address is still ${hex(radio.getRxAddress(3))}`);
