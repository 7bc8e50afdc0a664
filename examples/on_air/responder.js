// One end of a link between two radios: answers each "ping N" that arrives
// with "pong N", until Ctrl-C. Start it first, then requester.js on the other
// radio: on another Pi with its module wired the same way, or on this one
// with a second module (TEVRA_SPI=/dev/spidev0.1 TEVRA_CE=22 TEVRA_IRQ=23 for
// the README's wiring). With --simulate: both ends on one simulated air, the
// other end being requester.js's.
'use strict';

const { REQUESTER, RESPONDER, linkConfig, onOneAir, openRadio } = require('./link');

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
  if (process.argv.includes('--simulate')) return onOneAir({ requesterLog: () => {}, responderLog: console.log });
  const controller = new AbortController();
  process.once('SIGINT', () => controller.abort());
  const responder = await openRadio();
  console.log('Answering pings; Ctrl-C stops');
  try {
    await responder.configure(config());
    await respond(responder, controller.signal);
  } finally {
    await responder.close();
  }
}

module.exports = { config, respond };

if (require.main === module) {
  main().catch((error) => { console.error(error.code ?? error.name, error.message); process.exitCode = 1; });
}
