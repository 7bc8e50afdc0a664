// One end of a link between two radios: answers each "ping N" that arrives
// with "pong N", until Ctrl-C. Start it first, then requester.js on the other
// radio: on another Pi with its module wired the same way, or on this one
// with a second module (TEVRA_SPI=/dev/spidev0.1 TEVRA_CE=22 TEVRA_IRQ=23 for
// the README's wiring). With --simulate: both ends on one simulated air, the
// other end being requester.js's.
'use strict';

const { SimulatedAir, Transceiver } = require('tevra/transceiver');
const { REQUESTER, RESPONDER, linkConfig, openRadio } = require('./link');

// This end's settings.
const config = () => linkConfig(RESPONDER, REQUESTER);

// Answers every ping on `responder`, configured with config(), until the
// signal aborts. It listens from the call on.
async function respond(responder, signal, log = console.log) {
  try {
    for await (const { payload } of responder.receive({ signal })) {
      const pong = payload.toString().replace('ping', 'pong');
      await responder.send(Buffer.from(pong));
      log(`${payload} -> ${pong}`);
    }
  } catch (error) {
    if (error.name !== 'AbortError') throw error;
  }
}

async function main() {
  const controller = new AbortController();
  process.once('SIGINT', () => controller.abort());
  if (process.argv.includes('--simulate')) return simulated(controller);
  const responder = await openRadio();
  console.log('Answering pings; Ctrl-C stops');
  try {
    await responder.configure(config());
    await respond(responder, controller.signal);
  } finally {
    await responder.close();
  }
}

// This end and requester.js's on one simulated air.
async function simulated(controller) {
  const requesterEnd = require('./requester');
  const air = new SimulatedAir();
  const [responder, requester] = await Promise.all([
    Transceiver.open({ simulate: air }), Transceiver.open({ simulate: air })]);
  try {
    await Promise.all([responder.configure(config()), requester.configure(requesterEnd.config())]);
    const answering = respond(responder, controller.signal);
    await responder.receivedPower(); // runs once the responder listens
    await requesterEnd.request(requester, 5, () => {});
    controller.abort();
    await answering;
  } finally {
    await Promise.all([responder.close(), requester.close()]);
  }
}

if (require.main === module) {
  main().catch((error) => { console.error(error.code ?? error.name, error.message); process.exitCode = 1; });
}

module.exports = { config, respond };
