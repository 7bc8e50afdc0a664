// What requester.js and responder.js share: each end's address, the link's
// settings, and the radio each opens.
'use strict';

const { RadioConfig } = require('tevra');
const { SimulatedAir, Transceiver } = require('tevra/transceiver');

const REQUESTER = Buffer.from('c0ffee0001', 'hex');
const RESPONDER = Buffer.from('c0ffee0002', 'hex');

// The link both ends share; `own` is the address this end listens on
// (pipe 1), `other` the one it sends to.
function linkConfig(own, other) {
  const config = new RadioConfig();
  config.channel = 90;
  config.dynamicPayloads = true;
  config.txAddress = other;
  config.setRxAddress(1, own);
  return config;
}

// The radio on the header: SPI0 chip select 0, CE on GPIO 25, IRQ on
// GPIO 24; or, as for the tevra command, the one that TEVRA_SPI, TEVRA_CE
// and TEVRA_IRQ name (here CE and IRQ as GPIO numbers; no IRQ when
// TEVRA_IRQ is unset).
function openRadio() {
  const { TEVRA_SPI, TEVRA_CE, TEVRA_IRQ } = process.env;
  if (!TEVRA_SPI) return Transceiver.open({ spi: '/dev/spidev0.0', ce: 25, irq: 24 });
  return Transceiver.open({ spi: TEVRA_SPI, ce: Number(TEVRA_CE), ...(TEVRA_IRQ && { irq: Number(TEVRA_IRQ) }) });
}

// Both ends on one simulated air (--simulate): five pings, each end
// printing through its own `log`.
async function onOneAir({ requesterLog, responderLog }) {
  const requesterEnd = require('./requester');
  const responderEnd = require('./responder');
  const air = new SimulatedAir();
  const [requester, responder] = await Promise.all([
    Transceiver.open({ simulate: air }), Transceiver.open({ simulate: air })]);
  const stop = new AbortController();
  try {
    await Promise.all([requester.configure(requesterEnd.config()), responder.configure(responderEnd.config())]);
    const answering = responderEnd.respond(responder, stop.signal, responderLog);
    await responder.receivedPower(); // runs once the responder listens
    await requesterEnd.request(requester, 5, requesterLog);
    stop.abort();
    await answering;
  } finally {
    await Promise.all([requester.close(), responder.close()]);
  }
}

module.exports = { REQUESTER, RESPONDER, linkConfig, openRadio, onOneAir };
