// Packets both ways between two radios: a requester sends "ping N", a
// responder answers each with "pong N", each end with its own address on
// pipe 1. On a Raspberry Pi with two modules: the first on SPI0 chip select
// 0 (CE on GPIO 25, IRQ on GPIO 24), the second on chip select 1 (CE on
// GPIO 22, IRQ on GPIO 23). With --simulate: both on one simulated air.
'use strict';

const { setTimeout: sleep } = require('node:timers/promises');
const { RadioConfig } = require('tevra');
const { Transceiver, SimulatedAir } = require('tevra/transceiver');

const simulate = process.argv.includes('--simulate');
const REQUESTER = Buffer.from('c0ffee0001', 'hex');
const RESPONDER = Buffer.from('c0ffee0002', 'hex');
const ROUNDS = 5;

// The link both ends share; `own` is the address this end listens on.
function linkConfig(own, other) {
  const config = new RadioConfig();
  config.channel = 90;
  config.dynamicPayloads = true;
  config.txAddress = other;
  config.setRxAddress(1, own);
  return config;
}

async function openBoth() {
  if (simulate) {
    const air = new SimulatedAir();
    return [await Transceiver.open({ simulate: air }), await Transceiver.open({ simulate: air })];
  }
  return [
    await Transceiver.open({ spi: '/dev/spidev0.0', ce: { line: 25 }, irq: { line: 24 } }),
    await Transceiver.open({ spi: '/dev/spidev0.1', ce: { line: 22 }, irq: { line: 23 } }),
  ];
}

// Answers every ping until the loop is left.
async function respond(responder, packets) {
  for await (const { payload } of packets) {
    await responder.send(Buffer.from(payload.toString().replace('ping', 'pong')));
  }
}

async function main() {
  const [requester, responder] = await openBoth();
  try {
    await requester.configure(linkConfig(REQUESTER, RESPONDER));
    await responder.configure(linkConfig(RESPONDER, REQUESTER));
    const pings = responder.receive();
    const answering = respond(responder, pings);
    const pongs = requester.receive();
    answering.catch(() => {}); // awaited below
    for (let n = 1; n <= ROUNDS; n++) {
      const { retries } = await requester.send(Buffer.from(`ping ${n}`));
      const { value } = await pongs.next();
      console.log(`ping ${n} (${retries} retries) -> ${value.payload.toString()}`);
      await sleep(50); // the responder back in receive mode
    }
    await Promise.all([pongs.return(), pings.return()]);
    await answering;
  } finally {
    await Promise.all([requester.close(), responder.close()]);
  }
}

main().catch((error) => { console.error(error.code, error.message); process.exitCode = 1; });
