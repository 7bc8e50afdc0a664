// One end of a link between two radios: sends "ping 1" to "ping 5" and prints
// the pong that comes back for each. Start responder.js on the other radio
// first: on another Pi with its module wired the same way, or on this one
// with a second module (TEVRA_SPI=/dev/spidev0.1 TEVRA_CE=22 TEVRA_IRQ=23 for
// the README's wiring). With --simulate: both ends on one simulated air, the
// other end being responder.js's.
'use strict';

const { setTimeout: sleep } = require('node:timers/promises');
const { REQUESTER, RESPONDER, linkConfig, onOneAir, openRadio } = require('./link');

const PONG_WAIT_MS = 1000;

// This end's settings.
const config = () => linkConfig(REQUESTER, RESPONDER);

// Sends `rounds` pings on `requester`, configured with config(), each once
// the pong of the one before is in.
async function request(requester, rounds, log = console.log) {
  const waiting = new AbortController();
  const pongs = requester.receive({ signal: waiting.signal });
  try {
    for (let n = 1; n <= rounds; n++) {
      const { retries } = await requester.send(Buffer.from(`ping ${n}`));
      const timer = setTimeout(() => waiting.abort(), PONG_WAIT_MS);
      const { value } = await pongs.next().catch((error) => {
        if (error.name !== 'AbortError') throw error;
        throw new Error(`no pong for ping ${n} within ${PONG_WAIT_MS} ms: the ping was acknowledged, `
          + 'so the responder heard it but its answer did not come back');
      });
      clearTimeout(timer);
      log(`ping ${n} (${retries} retries) -> ${value.payload}`);
      await sleep(50); // the responder back in receive mode
    }
  } finally {
    await pongs.return();
  }
}

async function main() {
  if (process.argv.includes('--simulate')) return onOneAir({ requesterLog: console.log, responderLog: () => {} });
  const requester = await openRadio();
  try {
    await requester.configure(config());
    await request(requester, 5);
  } finally {
    await requester.close();
  }
}

module.exports = { config, request };

if (require.main === module) {
  main().catch((error) => { console.error(error.code ?? error.name, error.message); process.exitCode = 1; });
}
